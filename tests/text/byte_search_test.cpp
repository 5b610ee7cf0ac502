// The one pass the line reader's searches rest on: the first byte a search
// stops at, and the line ends before it, whatever the alignment and length
// of the text and wherever the vector chunks cut it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/byte_search.h"
#include "text/line_sizes.h"

namespace {

// What FindSearchByte answers, worked out one byte at a time.
struct Found {
    std::size_t at;
    long long lineEnds;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << "at " << found.at << " after " << found.lineEnds << " line ends";
}

Found FindPlainly(const std::string& anywhere, const std::string& atLineStart,
                  const std::string& text, std::size_t from, std::size_t to, bool startsLine) {
    Found found{to, 0};
    for (std::size_t at = from; at < to; ++at) {
        const bool lineStart = at > 0 ? text[at - 1] == '\n' : startsLine;
        if (anywhere.find(text[at]) != std::string::npos ||
            (lineStart && atLineStart.find(text[at]) != std::string::npos)) {
            found.at = at;
            return found;
        }
        found.lineEnds += text[at] == '\n' ? 1 : 0;
    }
    return found;
}

SearchBytes BytesOf(const std::string& anywhere, const std::string& atLineStart) {
    SearchBytes bytes;
    for (const char c : anywhere) {
        EXPECT_TRUE(AddSearchByte(bytes, static_cast<unsigned char>(c), false));
    }
    for (const char c : atLineStart) {
        EXPECT_TRUE(AddSearchByte(bytes, static_cast<unsigned char>(c), true));
    }
    return bytes;
}

// Every pass must give the plain loop's answers; each test runs once for
// each pass, and for the one FindSearchByte picks on this processor.
struct Pass {
    const char* name;
    ByteSearchPass pass;
    bool chosen;  // by FindSearchByte itself
};

class ByteSearchTest : public testing::TestWithParam<Pass> {
protected:
    void SetUp() override {
        if (!ByteSearchPassAvailable(GetParam().pass)) {
            GTEST_SKIP() << "this build or processor has no " << GetParam().name << " pass";
        }
    }

    Found Find(const SearchBytes& bytes, const std::string& text, std::size_t from, std::size_t to,
               bool startsLine) const {
        Found found{0, 0};
        found.at = GetParam().chosen
                       ? FindSearchByte(bytes, text.data(), from, to, startsLine, found.lineEnds)
                       : FindSearchByteBy(GetParam().pass, bytes, text.data(), from, to, startsLine,
                                          found.lineEnds);
        return found;
    }
};

// Texts made of a few letters, LFs and the bytes looked for, so that every
// kind of byte falls on every lane of a chunk.
std::string MixedText(std::uint32_t seed, std::size_t size) {
    const std::string letters("ab\n\n[TxQ\x1A\xFF\0", 11);
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Mostly plain bytes, so that whole chunks hold nothing looked for.
        const std::uint32_t pick = (seed >> 16) % 64;
        text += pick < static_cast<std::uint32_t>(letters.size()) ? letters[pick] : 'a';
    }
    return text;
}

TEST_P(ByteSearchTest, FindsWhatAPlainLoopFinds) {
    struct Search {
        std::string anywhere;
        std::string atLineStart;
    };
    const Search searches[] = {
        {"Q", ""},
        {"", "["},
        {"Q", "[T"},
        {"Qx\x1A", "["},
        {"\xFF", "T"},
        {"QTxb", "[T"},
        {"Q\x1A\xFFx", "[TQa"},
        // Five to eight bytes of a kind take the eight-compare code of the
        // vector passes, padded from five, six and seven; the filler byte 'a'
        // is left out, so that the last bytes listed are the ones found.
        {"TxQ\x1A\xFF", "["},
        {"TxQ\x1A\xFF"
         "b",
         "[T"},
        {"TxQ\x1A\xFF"
         "b[",
         "[TQ\x1A\xFF"},
        {std::string("TxQ\x1A\xFF"
                     "b[\0",
                     8),
         ""},
        {"", std::string("[TQ\x1A\xFF"
                         "bx\0",
                         8)},
        {std::string("\0\xFF"
                     "bQ\x1A",
                     5),
         std::string("[TQ\x1A\xFF"
                     "bx\0",
                     8)},
        {"", ""},
    };
    for (const Search& search : searches) {
        const SearchBytes bytes = BytesOf(search.anywhere, search.atLineStart);
        for (std::uint32_t seed = 1; seed <= 60; ++seed) {
            const std::string text = MixedText(seed, 20 + seed * 7);
            for (std::size_t from = 0; from < 20; ++from) {
                for (const bool startsLine : {false, true}) {
                    ASSERT_EQ(Find(bytes, text, from, text.size(), startsLine),
                              FindPlainly(search.anywhere, search.atLineStart, text, from,
                                          text.size(), startsLine))
                        << "seed " << seed << ", from " << from << ", anywhere \""
                        << search.anywhere << "\", at line start \"" << search.atLineStart << "\"";
                }
            }
        }
    }
}

TEST_P(ByteSearchTest, StopsAtTheEndOfTheRangeAndCountsEveryLineEndBefore) {
    const SearchBytes bytes = BytesOf("Q", "[");
    // Far more line ends than a vector lane counts before it is summed.
    const std::string text = std::string(70000, '\n') + "Q";
    EXPECT_EQ(Find(bytes, text, 0, text.size(), true), (Found{70000, 70000}));
    EXPECT_EQ(Find(bytes, text, 5, 1000, true), (Found{1000, 995}));
    EXPECT_EQ(Find(bytes, text, 7, 7, true), (Found{7, 0}));
    // A line start byte after those line ends.
    const std::string starting = std::string(5000, '\n') + "[";
    EXPECT_EQ(Find(bytes, starting, 1, starting.size(), false), (Found{5000, 4999}));
}

TEST_P(ByteSearchTest, ALineStartByteCountsOnlyAfterALineEnd) {
    const SearchBytes bytes = BytesOf("", "[");
    const std::string text = "x[" + std::string(40, 'a') + "[\n" + std::string(20, 'b') + "\n[";
    EXPECT_EQ(Find(bytes, text, 0, text.size(), false).at, text.size() - 1);
    // At offset 0 the caller says whether the text starts a line.
    EXPECT_EQ(Find(bytes, "[abc", 0, 4, true).at, 0u);
    EXPECT_EQ(Find(bytes, "[abc", 0, 4, false).at, 4u);
}

TEST(ByteSearchBytesTest, ByteListsHoldAtMostEightBytesOfEachKind) {
    SearchBytes bytes;
    for (unsigned char c = 'a'; c < 'a' + kMaxSearchBytes; ++c) {
        EXPECT_TRUE(AddSearchByte(bytes, c, false));
    }
    EXPECT_TRUE(AddSearchByte(bytes, 'a', false)) << "a byte already there";
    EXPECT_FALSE(AddSearchByte(bytes, 'z', false));
    EXPECT_TRUE(AddSearchByte(bytes, 'z', true)) << "the other kind has room";
    EXPECT_EQ(bytes.anywhereCount, kMaxSearchBytes);
    EXPECT_EQ(bytes.atLineStartCount, 1u);
}

// MarkLineBytes must mark what a plain loop marks, wherever the range
// starts and ends against the chunks and words, up to its most bytes.
TEST_P(ByteSearchTest, MarksTheLineEndsAndCandidatesAPlainLoopMarks) {
    const std::string text = MixedText(7, kMaxMarkedBytes + 200);
    for (const std::string anywhere : {"", "Q", "[T", "xQ\xFF", "abx[TQ\x1A"}) {
        SearchBytes bytes;
        for (const char byte : anywhere) {
            ASSERT_TRUE(AddSearchByte(bytes, static_cast<unsigned char>(byte), false));
        }
        AddSearchByte(bytes, '[', true);  // a line start byte is no candidate
        for (std::size_t from = 0; from < 70; from += 3) {
            for (std::size_t size = 0; size <= kMaxMarkedBytes + 40; size += size < 80 ? 1 : 37) {
                const std::size_t to = from + size;
                const std::size_t marked = std::min(size, kMaxMarkedBytes);
                std::vector<std::uint64_t> ends(kMaxMarkWords + 1, ~std::uint64_t{0});
                std::vector<std::uint64_t> candidates(kMaxMarkWords + 1, ~std::uint64_t{0});
                if (GetParam().chosen) {
                    MarkLineBytes(bytes, text.data(), from, to, ends.data(), candidates.data());
                } else {
                    MarkLineBytesBy(GetParam().pass, bytes, text.data(), from, to, ends.data(),
                                    candidates.data());
                }
                std::vector<std::uint64_t> plainEnds((marked + 63) / 64);
                std::vector<std::uint64_t> plainCandidates((marked + 63) / 64);
                for (std::size_t i = 0; i < marked; ++i) {
                    const char byte = text[from + i];
                    if (byte == '\n') {
                        plainEnds[i / 64] |= std::uint64_t{1} << (i % 64);
                    }
                    if (anywhere.find(byte) != std::string::npos) {
                        plainCandidates[i / 64] |= std::uint64_t{1} << (i % 64);
                    }
                }
                ends.resize(plainEnds.size());
                candidates.resize(plainCandidates.size());
                ASSERT_EQ(ends, plainEnds) << anywhere << ", from " << from << ", " << size;
                ASSERT_EQ(candidates, plainCandidates)
                    << anywhere << ", from " << from << ", " << size;
            }
        }
    }
}

// FindInSlackedLine finds what a plain search finds, wherever the text
// stands against the 32 places a step looks at, with the line followed by
// its slack: bytes past the line's end that would complete the text, or
// the pair it is looked for by, must not be taken for it.
TEST_P(ByteSearchTest, FindsInASlackedLineWhatAPlainSearchFinds) {
    const std::string_view texts[] = {" PCI Latency log:", "ab", "aab", "Q\n",
                                      "Quorvel Card Initialization Fail"};
    for (const std::string_view text : texts) {
        for (std::size_t size = 0; size <= 100; ++size) {
            for (std::size_t at = 0; at <= size + 2; at += at < 40 ? 1 : 13) {
                // A line of `size` bytes with the text at `at` (cut short by
                // the line's end past it), pairs of the text's first two
                // bytes before it, and the whole text again in the slack.
                std::string line(size, 'x');
                for (std::size_t pair = 0; pair + 2 <= at && pair + 2 <= size; pair += 5) {
                    line[pair] = text[0];
                    line[pair + 1] = text[1];
                }
                for (std::size_t i = 0; i < text.size() && at + i < size; ++i) {
                    line[at + i] = text[i];
                }
                std::string block = line + std::string(text) + std::string(text);
                block.resize(line.size() + kLineSlack, text[0]);
                const std::string_view view(block.data(), line.size());
                const std::size_t found = GetParam().chosen
                                              ? FindInSlackedLine(view, text)
                                              : FindInSlackedLineBy(GetParam().pass, view, text);
                ASSERT_EQ(found, line.find(text))
                    << '"' << text << "\" in " << size << " bytes, put at " << at;
            }
        }
        // A near miss, one byte of the text changed, before the text itself.
        for (std::size_t changed = 0; changed < text.size(); ++changed) {
            std::string line(text);
            line[changed] = static_cast<char>(line[changed] ^ 0x20);
            line.append(text);
            std::string block = line + std::string(kLineSlack, text[0]);
            const std::string_view view(block.data(), line.size());
            const std::size_t found = GetParam().chosen
                                          ? FindInSlackedLine(view, text)
                                          : FindInSlackedLineBy(GetParam().pass, view, text);
            ASSERT_EQ(found, line.find(text)) << '"' << text << "\", byte " << changed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, ByteSearchTest,
    testing::Values(Pass{"plain", kPlainPass, false}, Pass{"sse2", kSse2Pass, false},
                    Pass{"avx2", kAvx2Pass, false}, Pass{"chosen", kPlainPass, true}),
    [](const testing::TestParamInfo<Pass>& info) { return std::string(info.param.name); });

}  // namespace
