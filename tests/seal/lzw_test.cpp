#include "seal/lzw_compress.h"
#include "seal/lzw_expand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "seal/lzw_unwind.h"
#include "seal/seal_format.h"
#include "tests/support/fixtures.h"
#include "tests/support/plain_lzw.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"
#include "tests/support/seal_steps.h"

namespace {

class LzwTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        codes_ = (dir_ / "codes").string();
    }

    // Compresses `input` into the code file.
    void Compress(const std::string& input) {
        const auto inputPath = dir_ / "input";
        WriteBytes(inputPath, input);
        std::FILE* in = std::fopen(inputPath.string().c_str(), "rb");
        ASSERT_NE(in, nullptr);
        BitFile* bitFile = nullptr;
        ASSERT_TRUE(IsOk(OpenBitFileForWrite(codes_, notes, bitFile)));
        EXPECT_TRUE(IsOk(CompressSource(ReadFromStream, in, bitFile)));
        EXPECT_TRUE(IsOk(CloseBitFile(bitFile)));
        std::fclose(in);
    }

    // Expands the code file; `expanded` tells how it went (kStatusOk: the
    // stream was whole).
    std::string Expand(Status& expanded) {
        const auto outputPath = dir_ / "output";
        std::FILE* out = std::fopen(outputPath.string().c_str(), "wb");
        BitFile* bitFile = nullptr;
        EXPECT_TRUE(IsOk(OpenBitFileForRead(codes_, notes, bitFile)));
        expanded = ExpandToSink(bitFile, nullptr, WriteToStream, out);
        ReleaseBitFile(bitFile);
        std::fclose(out);
        return ReadBytes(outputPath);
    }

    std::string RoundTrip(const std::string& input) {
        Compress(input);
        Status expanded;
        std::string output = Expand(expanded);
        EXPECT_TRUE(IsOk(expanded)) << expanded.reason;
        return output;
    }

    // The codes of the code file, following widen and reset codes, up to the
    // last whole code the file holds.
    std::vector<std::uint32_t> ReadCodes() {
        const std::size_t totalBits = ReadBytes(codes_).size() * 8;
        BitFile* bitFile = nullptr;
        EXPECT_TRUE(IsOk(OpenBitFileForRead(codes_, notes, bitFile)));
        std::vector<std::uint32_t> codes;
        std::size_t usedBits = 0;
        int width = kFirstCodeWidth;
        while (usedBits + static_cast<std::size_t>(width) <= totalBits) {
            const std::uint32_t code = InputBit(bitFile, width);
            usedBits += static_cast<std::size_t>(width);
            codes.push_back(code);
            if (code == kWidenCode) {
                ++width;
            } else if (code == kResetCode) {
                width = kFirstCodeWidth;
            }
        }
        ReleaseBitFile(bitFile);
        return codes;
    }

    // Writes a hand-made code stream: each code at the width that the widen
    // and reset codes before it set up.
    void WriteStream(const std::vector<std::uint32_t>& codes) {
        BitFile* bitFile = nullptr;
        ASSERT_TRUE(IsOk(OpenBitFileForWrite(codes_, notes, bitFile)));
        int width = kFirstCodeWidth;
        for (const std::uint32_t code : codes) {
            OutputBit(bitFile, code, width);
            if (code == kWidenCode) {
                ++width;
            } else if (code == kResetCode) {
                width = kFirstCodeWidth;
            }
        }
        ASSERT_TRUE(IsOk(CloseBitFile(bitFile)));
    }

    std::string codes_;
    // What the codec had to say, over the whole test.
    SealNotes notes;
};

// Text with the redundancy of a real log: repeated phrases and counters.
std::string LogLikeText(std::size_t size) {
    std::string text;
    for (int run = 0; text.size() < size; ++run) {
        text += "[PCI Latency Begin]\nBus " + std::to_string(run % 97) +
                " PCI Latency log: device " + std::to_string(run) + " latency " +
                std::to_string((run * 7919) % 4096) + " ns\n[PCI Latency End]\n";
    }
    text.resize(size);
    return text;
}

TEST_F(LzwTest, KnownCodeSequences) {
    struct Case {
        std::string input;
        std::vector<std::uint32_t> codes;
    };
    const std::vector<Case> cases = {
        {"", {256, 256}},
        {"A", {65, 256}},
        {"AB", {65, 66, 256}},
        // AB is defined as 259 and ABA as 261, which is sent while it is
        // still being defined on the expanding side.
        {"ABABABA", {65, 66, 259, 261, 256}},
        {"aaaa", {97, 259, 97, 256}},
    };
    for (const Case& c : cases) {
        Compress(c.input);
        EXPECT_EQ(ReadCodes(), c.codes) << "input '" << c.input << "'";
        EXPECT_EQ(RoundTrip(c.input), c.input) << "input '" << c.input << "'";
    }
}

TEST_F(LzwTest, EmptyInputGivesThreeBytes) {
    Compress("");
    EXPECT_EQ(ReadBytes(codes_), std::string("\x80\x40\x00", 3));
}

TEST_F(LzwTest, FillingTheDictionaryWidensSixTimesThenResets) {
    // Random bytes add a code for nearly every byte, so this crosses several
    // dictionary fills.
    const std::string input = RandomBytes(200000, 1);
    Compress(input);
    const std::vector<std::uint32_t> codes = ReadCodes();
    const auto firstReset = std::find(codes.begin(), codes.end(), std::uint32_t{kResetCode});
    ASSERT_NE(firstReset, codes.end());
    EXPECT_EQ(std::count(codes.begin(), firstReset, std::uint32_t{kWidenCode}), 6);
    EXPECT_GT(std::count(codes.begin(), codes.end(), std::uint32_t{kResetCode}), 1);
    // Code 32767 is handed out as the reset is sent, so it is never written.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), std::uint32_t{kLastCode}), 0);
    EXPECT_EQ(RoundTrip(input), input);
}

TEST_F(LzwTest, RoundTripsAnyBytes) {
    std::string allBytes;
    for (int round = 0; round < 3; ++round) {
        for (int byte = 0; byte < 256; ++byte) {
            allBytes += static_cast<char>(byte);
        }
    }
    struct Case {
        const char* what;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"every byte value", allBytes},
        {"zeros", std::string(70000, '\0')},
        {"one repeated byte", std::string(100000, '\xFF')},
        {"alternating",
         [] {
             std::string s;
             for (int i = 0; i < 50000; ++i)
                 s += (i % 2) ? '\0' : '\xFF';
             return s;
         }()},
        {"random, several megabytes", RandomBytes(3 * 1024 * 1024, 2)},
        {"log-like text across resets", LogLikeText(5 * 1024 * 1024)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(RoundTrip(c.input) == c.input) << c.what;
    }
}

TEST_F(LzwTest, CodesAreThoseOfPlainLzw) {
    // Inputs whose strings crowd the compressor's dictionary in different
    // ways: many short strings, long runs, strings that share long prefixes
    // and differ in their last byte, and every byte value.
    std::string sharedPrefixes;
    for (int i = 0; sharedPrefixes.size() < 400000; ++i) {
        sharedPrefixes += "TestName= Bus master idle ";
        sharedPrefixes += static_cast<char>(i & 0xFF);
        sharedPrefixes += static_cast<char>((i >> 8) & 0xFF);
    }
    std::string allPairs;
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            allPairs += static_cast<char>(first);
            allPairs += static_cast<char>(second);
        }
    }
    struct Case {
        const char* what;
        std::string input;
    };
    const std::vector<Case> cases = {
        {"random bytes", RandomBytes(300000, 3)}, {"log-like text", LogLikeText(600000)},
        {"one letter", std::string(700000, 'a')}, {"strings sharing long prefixes", sharedPrefixes},
        {"every pair of bytes", allPairs},
    };
    for (const Case& c : cases) {
        Compress(c.input);
        EXPECT_TRUE(ReadCodes() == PlainLzwCodes(c.input)) << c.what;
    }
}

TEST_F(LzwTest, StringsDefinedMegabytesBackExpand) {
    // The expander copies a string from where it was first written while
    // that is still close behind, and rebuilds it from the dictionary when
    // it is not. A long run in one segment puts megabytes between the strings
    // of the text before it and their use after it, so the second copy of
    // the text is made of strings that must be rebuilt; the text is of mixed
    // strings, the run of one string that grows.
    const std::string text = LogLikeText(20000);
    const std::string input = text + std::string(3000000, 'x') + text + "xxxxba" + text;
    Compress(input);
    const std::vector<std::uint32_t> codes = ReadCodes();
    ASSERT_EQ(std::count(codes.begin(), codes.end(), std::uint32_t{kResetCode}), 0)
        << "the strings must stay in one segment";
    EXPECT_TRUE(RoundTrip(input) == input);
}

TEST_F(LzwTest, StringsCopiedAfterTheWindowMovedExpand) {
    // A block of mixed bytes said over and over makes long strings of many
    // kinds in one segment, megabytes of it: the expander's window fills and
    // moves on several times, and most strings are then copied from where
    // they were written after the window moved, the string read last
    // included, and some rebuilt from the dictionary.
    const std::string block = LogLikeText(150);
    std::string input;
    while (input.size() < 3000000) {
        input += block;
    }
    input += "end";
    Compress(input);
    const std::vector<std::uint32_t> codes = ReadCodes();
    ASSERT_EQ(std::count(codes.begin(), codes.end(), std::uint32_t{kResetCode}), 0)
        << "the strings must stay in one segment";
    EXPECT_TRUE(RoundTrip(input) == input);
}

TEST_F(LzwTest, DamagedStreamsStopCleanly) {
    std::vector<std::uint32_t> widenPastLast = {65};
    for (int i = 0; i < 7; ++i) {
        widenPastLast.push_back(kWidenCode);
    }
    widenPastLast.push_back(kEndOfDataCode);
    // Widths up to 15 and then plain byte codes without a reset: the
    // dictionary runs out of codes before the end.
    std::vector<std::uint32_t> dictionaryOverrun = {65};
    for (int i = 0; i < 6; ++i) {
        dictionaryOverrun.push_back(kWidenCode);
    }
    for (int i = 0; i < 33000; ++i) {
        dictionaryOverrun.push_back(static_cast<std::uint32_t>(i % 200));
    }
    dictionaryOverrun.push_back(kEndOfDataCode);
    // The same filled to its last code, then a string code: it is defined,
    // but no code is left for the string it would make.
    std::vector<std::uint32_t> stringInAFullDictionary(
        dictionaryOverrun.begin(),
        dictionaryOverrun.begin() + 1 + 6 + (kLastCode + 1 - kFirstFreeCode));
    stringInAFullDictionary.push_back(300);
    stringInAFullDictionary.push_back(kEndOfDataCode);

    struct Case {
        const char* fault;
        std::vector<std::uint32_t> codes;
    };
    const std::vector<Case> cases = {
        {"no end-of-data code", {65, 66, 67}},
        {"nothing at all", {}},
        {"code above the next free code", {65, 260, 256}},
        {"segment starts with a string code", {259, 256}},
        {"segment starts with widen", {257, 65, 256}},
        {"segment starts with reset", {258, 65, 256}},
        {"segment after a reset starts with a string code", {65, 66, 258, 259, 256}},
        {"widen past 15 bits", widenPastLast},
        {"dictionary overrun without a reset", dictionaryOverrun},
        {"string code once the dictionary is full", stringInAFullDictionary},
    };
    for (const Case& c : cases) {
        WriteStream(c.codes);
        notes = SealNotes{};
        Status expanded;
        Expand(expanded);
        EXPECT_EQ(expanded.code, kStatusDamaged) << c.fault;
        EXPECT_EQ(expanded.reason, kDamagedStreamMessage) << c.fault;
        ASSERT_FALSE(notes.messages.empty()) << c.fault;
        EXPECT_EQ(notes.messages.back().text, "Input file is damaged and cannot be decrypted.")
            << c.fault;
    }
}

TEST_F(LzwTest, CutOffStreamIsDamaged) {
    const std::string input = LogLikeText(100000);
    Compress(input);
    const std::string whole = ReadBytes(codes_);
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{1}, whole.size() / 2, whole.size() - 2}) {
        WriteBytes(codes_, whole.substr(0, keep));
        notes = SealNotes{};
        Status expanded;
        Expand(expanded);
        EXPECT_EQ(expanded.code, kStatusDamaged)
            << "kept " << keep << " of " << whole.size() << " bytes";
        // The bit reader's message comes first, the expander's after it.
        ASSERT_EQ(notes.messages.size(), 2u) << "kept " << keep;
        EXPECT_EQ(notes.messages[0].text, "Fatal error in InputBit!\n") << "kept " << keep;
        EXPECT_GE(notes.messages[0].times, 1) << "kept " << keep;
        EXPECT_EQ(notes.messages[1].text, "Input file is damaged and cannot be decrypted.")
            << "kept " << keep;
    }
}

// A dictionary of string codes, "AB" (259) and "ABC" (260), and two no valid
// stream defines: one whose chain runs back into itself (261) and one whose
// prefix is a later code (262), on a decode stack with a guard byte past its
// end.
struct UnwindFixture {
    std::vector<std::uint32_t> pairs = std::vector<std::uint32_t>(kLastCode + 1, 0);
    std::vector<unsigned char> stack = std::vector<unsigned char>(kDecodeStackSize + 1, '#');
    UnwindFixture() {
        pairs[259] = ('A' << 8) | 'B';
        pairs[260] = (259u << 8) | 'C';
        pairs[261] = (261u << 8) | 'x';
        pairs[262] = (263u << 8) | 'y';
    }
    int Unwind(std::uint32_t nextFreeCode, int position, std::uint32_t code) {
        return UnwindCode(pairs.data(), nextFreeCode, stack.data(), position, code);
    }
};

TEST(UnwindCodeTest, PushesTheStringLastByteFirst) {
    UnwindFixture f;
    EXPECT_EQ(f.Unwind(261, 0, 'A'), 1);
    EXPECT_EQ(f.Unwind(261, 0, 260), 3);
    EXPECT_EQ(std::string(f.stack.begin(), f.stack.begin() + 3), "CBA");
    EXPECT_EQ(f.Unwind(261, 5, 259), 7);
    EXPECT_EQ(std::string(f.stack.begin() + 5, f.stack.begin() + 7), "BA");
}

TEST(UnwindCodeTest, RefusesCodesOutsideTheDictionaryAndTheStack) {
    struct Case {
        const char* name;
        std::uint32_t nextFreeCode;
        int position;
        std::uint32_t code;
        int expected;
    };
    const Case cases[] = {
        {"a code not defined yet", 260, 0, 260, -1},
        {"a chain through a code not defined yet", 263, 0, 262, -1},
        {"the end-of-data code", 261, 0, kEndOfDataCode, -1},
        {"a control code", 261, 0, kFirstFreeCode - 1, -1},
        {"a byte in the last place of the stack", 261, kDecodeStackSize - 1, 'A', kDecodeStackSize},
        {"a byte past the stack", 261, kDecodeStackSize, 'A', -1},
        {"a string that just fits", 261, kDecodeStackSize - 3, 260, kDecodeStackSize},
        {"a string one byte too long", 261, kDecodeStackSize - 2, 260, -1},
        {"a chain that loops", 262, 0, 261, -1},
    };
    for (const Case& c : cases) {
        UnwindFixture f;
        EXPECT_EQ(f.Unwind(c.nextFreeCode, c.position, c.code), c.expected) << c.name;
        EXPECT_EQ(f.stack[kDecodeStackSize], '#') << c.name << ": written past the stack";
    }
}

}  // namespace
