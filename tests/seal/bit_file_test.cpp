#include "seal/bit_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_ops.h"
#include "tests/support/file_fault.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"

namespace {

class BitFileTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        path_ = (dir_ / "bits").string();
    }

    // Writes (code, width) pairs and closes; returns the file's bytes.
    std::string WriteCodes(const std::vector<std::pair<std::uint32_t, int>>& codes) {
        SealNotes notes;
        BitFile* bitFile = nullptr;
        EXPECT_TRUE(IsOk(OpenBitFileForWrite(path_, notes, bitFile)));
        EXPECT_NE(bitFile, nullptr);
        for (const auto& [code, width] : codes) {
            OutputBit(bitFile, code, width);
        }
        EXPECT_TRUE(IsOk(CloseBitFile(bitFile)));
        return ReadBytes(path_);
    }

    std::string path_;
};

TEST_F(BitFileTest, TwoEndCodesPackMostSignificantBitFirst) {
    // 256 in nine bits is 100000000, so two of them give 10000000 01000000 00, and six zero bits
    // fill the third byte. The explicit length keeps the trailing NUL, which a plain literal would
    // lose.
    EXPECT_EQ(WriteCodes({{256, 9}, {256, 9}}), std::string("\x80\x40\x00", 3));
}

TEST_F(BitFileTest, KnownBitPatterns) {
    struct Case {
        std::vector<std::pair<std::uint32_t, int>> codes;
        std::string bytes;
    };
    // The fifth case joins 9, 10 and 15 bits into 34, so five bytes are needed and the last, 0x40,
    // holds two code bits and six of padding.
    const std::vector<Case> cases = {
        {{{0xAB, 8}}, "\xAB"},                                    // whole byte: no padding byte
        {{{0x1, 1}}, "\x80"},                                     // one bit, padded with zeros
        {{{0x7FFF, 15}, {0x1, 1}}, "\xFF\xFF"},                   // exactly two bytes
        {{{0x3E, 9}, {256, 9}}, std::string("\x1F\x40\x00", 3)},  // 000111110 100000000
        {{{0x155, 9}, {0x2AA, 10}, {0x5555, 15}}, std::string("\xAA\xD5\x55\x55\x40", 5)},
        {{{0xFFFFFE00, 9}}, std::string("\x00\x00", 2)},  // only the low bits count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteCodes(c.codes), c.bytes) << "first code " << c.codes.front().first;
    }
}

TEST_F(BitFileTest, NothingWrittenLeavesEmptyFile) {
    EXPECT_EQ(WriteCodes({}), "");
}

TEST_F(BitFileTest, MixedWidthsReadBackInOrder) {
    SealNotes notes;
    // Enough codes to cross the internal block buffer several times.
    std::mt19937 random(7);
    std::vector<std::pair<std::uint32_t, int>> codes;
    for (int i = 0; i < 200000; ++i) {
        const int width = 9 + static_cast<int>(random() % 7);
        codes.emplace_back(random() & ((1u << width) - 1u), width);
    }
    WriteCodes(codes);

    BitFile* bitFile = nullptr;
    ASSERT_TRUE(IsOk(OpenBitFileForRead(path_, notes, bitFile)));
    ASSERT_NE(bitFile->file, nullptr);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        ASSERT_EQ(InputBit(bitFile, codes[i].second), codes[i].first) << "code " << i;
    }
    EXPECT_FALSE(bitFile->readPastEnd);
    ReleaseBitFile(bitFile);
}

TEST_F(BitFileTest, ReadingPastTheEndDeliversOnesAndSticks) {
    SealNotes notes;
    WriteBytes(path_, std::string("\x00", 1));
    BitFile* bitFile = nullptr;
    ASSERT_TRUE(IsOk(OpenBitFileForRead(path_, notes, bitFile)));
    EXPECT_EQ(InputBit(bitFile, 4), 0u);
    EXPECT_FALSE(bitFile->readPastEnd);
    EXPECT_EQ(InputBit(bitFile, 9), 0x01Fu);  // four real zeros, then five 1 bits
    EXPECT_TRUE(bitFile->readPastEnd);
    EXPECT_EQ(InputBit(bitFile, 12), 0xFFFu);
    ReleaseBitFile(bitFile);
    // One message for every byte needed past the end, kept as one entry.
    ASSERT_EQ(notes.messages.size(), 1u);
    EXPECT_EQ(notes.messages[0].text, "Fatal error in InputBit!\n");
    EXPECT_EQ(notes.messages[0].times, 3);
}

TEST_F(BitFileTest, OpenOfMissingFileFailsWithTheReasonAndNoRecord) {
    const std::string missing = (dir_ / "missing").string();
    // The reason, as the platform words it, of a plain open of the file.
    std::string expected;
    ASSERT_EQ(OpenFileStream(missing, "rb", expected), nullptr);
    SealNotes notes;
    BitFile* bitFile = nullptr;
    const Status opened = OpenBitFileForRead(missing, notes, bitFile);
    EXPECT_EQ(opened.code, kStatusFailed);
    EXPECT_EQ(opened.reason, expected);
    EXPECT_FALSE(opened.reason.empty());
    EXPECT_EQ(bitFile, nullptr);
    EXPECT_TRUE(notes.messages.empty());
}

TEST_F(BitFileTest, FailedWritesAreReportedAtClose) {
    // Each kind of failing operation in turn: the block write, the final
    // partial byte, the close itself.
    for (long failAt = 1; failAt <= 5; ++failAt) {
        SealNotes notes;
        BitFile* bitFile = nullptr;
        ASSERT_TRUE(IsOk(OpenBitFileForWrite(path_, notes, bitFile)));
        ArmFileFault(failAt, false);
        for (std::size_t i = 0; i < kBitFileBufferSize + 10; ++i) {
            OutputBit(bitFile, 0x5A, 8);
        }
        OutputBit(bitFile, 1, 3);
        const Status closed = CloseBitFile(bitFile);
        const bool fired = FaultedOperation() != kNoFileOperation;
        EXPECT_EQ(closed.code, fired ? kStatusFailed : kStatusOk)
            << "fault at operation " << failAt;
        EXPECT_EQ(closed.reason.empty(), !fired) << "fault at operation " << failAt;
        ArmFileFault(0, false);
    }
}

// The buffer full when the stream is closed: the bytes still held in the
// bits make the close hand the full buffer to the file before the last
// ones, and a failure of that write must fail the close even though the
// writes after it succeed.
TEST_F(BitFileTest, AWriteFailingInsideTheCloseIsReported) {
    SealNotes notes;
    BitFile* bitFile = nullptr;
    ASSERT_TRUE(IsOk(OpenBitFileForWrite(path_, notes, bitFile)));
    for (std::size_t i = 0; i < kBitFileBufferSize; ++i) {
        OutputBit(bitFile, 0x5A, 8);
    }
    OutputBit(bitFile, 0x5A5A, 16);
    ASSERT_EQ(bitFile->bufferUsed, kBitFileBufferSize) << "the case needs a full buffer";
    ASSERT_GT(bitFile->bitCount, 8) << "and whole bytes held back for the close";
    ArmFileFault(1, false);
    const Status closed = CloseBitFile(bitFile);
    EXPECT_EQ(closed.code, kStatusFailed);
    EXPECT_EQ(FaultedOperation(), kWriteOperation);
    ArmFileFault(0, false);
    EXPECT_FALSE(closed.reason.empty());
    ASSERT_FALSE(notes.messages.empty());
    EXPECT_EQ(notes.messages.back().text, "Fatal error in OutputBit!\n");
}

}  // namespace
