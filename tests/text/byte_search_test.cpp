// The one pass the line reader's searches rest on: the first byte a search
// stops at, and the line ends before it, whatever the alignment and length
// of the text and wherever the vector chunks cut it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "text/byte_search.h"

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

TEST(FindLineEndsTest, FindsTheLineEndsAPlainLoopFinds) {
    // Lines of every length from none to past two chunks, so that chunks
    // hold no LF, one, or several, and the count stops inside a chunk.
    std::string text;
    for (std::size_t length = 0; text.size() < 2000; length = (length + 1) % 40) {
        text.append(length, 'a').push_back('\n');
    }
    text += "no line end";
    for (std::size_t from = 0; from < 40; ++from) {
        for (const std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{5},
                                       std::size_t{17}, std::size_t{64}, std::size_t{10000}}) {
            std::vector<std::size_t> expected;
            for (std::size_t at = from; at < text.size() && expected.size() < most; ++at) {
                if (text[at] == '\n') {
                    expected.push_back(at);
                }
            }
            std::vector<std::size_t> ends(std::max(most, std::size_t{1}));
            ends.resize(FindLineEnds(text.data(), from, text.size(), ends.data(), most));
            ASSERT_EQ(ends, expected) << "from " << from << ", at most " << most;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Passes, ByteSearchTest,
    testing::Values(Pass{"plain", kPlainPass, false}, Pass{"sse2", kSse2Pass, false},
                    Pass{"avx2", kAvx2Pass, false}, Pass{"chosen", kPlainPass, true}),
    [](const testing::TestParamInfo<Pass>& info) { return std::string(info.param.name); });

}  // namespace
