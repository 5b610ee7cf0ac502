// Allocation failures in the sealed-file procedures: each is reported as lack
// of memory, with the dictionary message once per failed allocation, and
// leaves the file as it was. The allocation seam makes a chosen allocation
// fail, the way an exhausted address space makes it fail, without limiting
// the whole test process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seal/seal.h"
#include "tests/support/memory_fault.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"
#include "tests/support/seal_steps.h"

namespace {

// Larger than a bit file's record, smaller than any of the codec's tables.
constexpr std::size_t kCodecTableSize = 128 * 1024;

const char kNoDictionary[] = "Error allocating dictionary space";

// How many times the operation that filled `notes` said `message`.
long CountOf(const SealNotes& notes, const std::string& message) {
    long count = 0;
    for (const SealMessage& said : notes.messages) {
        count += said.text == message ? said.times : 0;
    }
    return count;
}

class MemoryFaultTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        file_ = (dir_ / "pcilatreq.ini").string();
        for (int i = 0; i < 20000; ++i) {
            text_ += "TestName= T" + std::to_string(i) + ", NumDevices= 1\n";
        }
        WriteBytes(file_, text_);
        ASSERT_TRUE(Resealed(file_));
        sealed_ = ReadBytes(file_);
    }

    bool OnlyTheFileIsLeft() {
        return ListDir(dir_) == std::vector<std::string>{"pcilatreq.ini"};
    }

    std::string file_;
    std::string text_;
    std::string sealed_;
};

// Makes each of the codec's allocations in `operation` fail in turn, until one
// more allocation than it makes is armed, and checks that every failure is
// reported as lack of memory, with the message given once, and that the file
// keeps `before`.
void SweepAllocations(const std::string& file, const std::string& before,
                      Status (*operation)(const std::string&, SealNotes&), const char* what) {
    long failAt = 1;
    for (;; ++failAt) {
        WriteBytes(file, before);
        SealNotes notes;
        ArmMemoryFault(kCodecTableSize, failAt);
        const Status result = operation(file, notes);
        const bool fired = MemoryFaultFired();
        ArmMemoryFault(0, 0);
        if (!fired) {
            EXPECT_EQ(result.code, kStatusOk) << what << ", nothing failed: " << result.reason;
            EXPECT_TRUE(notes.messages.empty()) << what << ", nothing failed";
            break;
        }
        EXPECT_EQ(result.code, kStatusNoMemory) << what << ", allocation " << failAt;
        EXPECT_TRUE(ReadBytes(file) == before) << what << ", allocation " << failAt;
        EXPECT_EQ(CountOf(notes, kNoDictionary), 1) << what << ", allocation " << failAt;
    }
    EXPECT_GT(failAt, 1) << what << " allocated no table at all";
}

TEST_F(MemoryFaultTest, ResealWithoutMemoryLeavesThePlainFile) {
    SweepAllocations(file_, text_, ResealFileInPlace, "reseal");
    EXPECT_TRUE(OnlyTheFileIsLeft());
}

TEST_F(MemoryFaultTest, UnsealWithoutMemoryLeavesTheSealedFile) {
    SweepAllocations(file_, sealed_, UnsealFileInPlace, "unseal");
    EXPECT_TRUE(OnlyTheFileIsLeft());
}

Status ReadIntoMemory(const std::string& file, SealNotes& notes) {
    std::string text;
    Status result = ReadSealedTextInto(file, text, notes);
    EXPECT_EQ(IsOk(result), !text.empty());
    return result;
}

Status ShowToNowhere(const std::string& file, SealNotes& notes) {
    const auto ignore = [](void*, const unsigned char*, std::size_t) { return true; };
    return ReadSealedText(file, ignore, nullptr, notes);
}

TEST_F(MemoryFaultTest, ReadsWithoutMemoryReportIt) {
    // A text smaller than the codec's tables, so that every allocation the
    // sweep makes fail is one of theirs.
    WriteBytes(file_, text_.substr(0, 60000));
    ASSERT_TRUE(Resealed(file_));
    const std::string sealed = ReadBytes(file_);
    SweepAllocations(file_, sealed, ReadIntoMemory, "read into memory");
    SweepAllocations(file_, sealed, ShowToNowhere, "read through a sink");
    EXPECT_TRUE(OnlyTheFileIsLeft());
}

TEST_F(MemoryFaultTest, TextTooLargeForMemoryIsRefused) {
    // A text that compresses well grows far beyond the codec's tables when
    // it is read into memory; an allocation that size fails, as it would
    // under a limit on the address space.
    std::string large;
    while (large.size() < (24u << 20)) {
        large += text_;
    }
    WriteBytes(file_, large);
    ASSERT_TRUE(Resealed(file_));
    const std::string sealed = ReadBytes(file_);
    std::string text = "left over";
    SealNotes notes;
    ArmMemoryFault(16u << 20, 1);
    EXPECT_EQ(ReadSealedTextInto(file_, text, notes).code, kStatusNoMemory);
    EXPECT_TRUE(MemoryFaultFired());
    ArmMemoryFault(0, 0);
    // The dictionary was had; only the text could not grow.
    EXPECT_EQ(CountOf(notes, kNoDictionary), 0);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(ReadBytes(file_) == sealed);
    SealNotes again;
    EXPECT_TRUE(IsOk(ReadSealedTextInto(file_, text, again)));
    ASSERT_TRUE(Unsealed(file_));
    EXPECT_TRUE(text == ReadBytes(file_));
}

}  // namespace
