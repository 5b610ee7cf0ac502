// The capped whole-file read that keys, signatures and checked kits go
// through: the cap in pairs (exactly full is read, one byte more is not),
// across the reader's 64 KiB block, a stream read from where it stands, and
// the ways a file is not read.
#include "platform/whole_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/file_fault.h"
#include "tests/support/memory_fault.h"
#include "tests/support/scratch_test.h"

namespace {

class WholeFilesTest : public ScratchDirTest {
protected:
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file, so the bytes are there before the path is handed out. Binary mode keeps Windows from
    // turning newlines into two bytes and upsetting the sizes.
    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(At(name), std::ios::binary) << bytes;
        return At(name);
    }
};

TEST_F(WholeFilesTest, TheCapHoldsInPairsAcrossTheBlock) {
    struct Case {
        std::size_t size;
        std::size_t largest;
        StatusCode expected;
    };
    // With a block of 65536 bytes, a file of 65537 must pass under a cap of 65537 and be refused
    // under 65536. The last case takes three full blocks and 5 bytes more, under a cap it cannot
    // reach.
    const Case cases[] = {
        {0, 0, kStatusOk},
        {1, 0, kStatusRefused},
        {178, 178, kStatusOk},
        {178, 177, kStatusRefused},
        {64 * 1024, 64 * 1024, kStatusOk},
        {64 * 1024 + 1, 64 * 1024 + 1, kStatusOk},
        {64 * 1024 + 1, 64 * 1024, kStatusRefused},
        {3 * 64 * 1024 + 5, std::string().max_size(), kStatusOk},
    };
    for (const Case& c : cases) {
        std::string text(c.size, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The bytes run 1, 8, 15 and so on. As 7 is odd, 256 neighbours all differ, so a few
            // bytes dropped or shifted at a block's edge show in the comparison.
            text[i] = static_cast<char>(i * 7 + 1);
        }
        const std::string path = Write("file", text);
        // Old content must be replaced, not appended to, even when the file is empty.
        std::string bytes = "left over";
        const Status read = ReadWholeFile(path, c.largest, bytes);
        EXPECT_EQ(read.code, c.expected) << c.size << " bytes, at most " << c.largest;
        if (c.expected == kStatusOk) {
            EXPECT_EQ(bytes, text) << c.size << " bytes";
            EXPECT_EQ(read.reason, "");
        } else {
            EXPECT_EQ(read.reason, "larger than " + std::to_string(c.largest) + " bytes");
        }
    }
}

TEST_F(WholeFilesTest, AFileNotThereOrNoRegularFileFailsWithItsReason) {
    std::filesystem::create_directory(At("folder"));
    // The system words these reasons, so only their presence is checked.
    for (const char* name : {"missing", "folder"}) {
        std::string bytes;
        const Status read = ReadWholeFile(At(name), 4096, bytes);
        EXPECT_EQ(read.code, kStatusFailed) << name;
        EXPECT_FALSE(read.reason.empty()) << name;
    }
}

TEST_F(WholeFilesTest, AReadThatFailsPartWayIsAFailureNotAShorterFile) {
    const std::string path = Write("kit", std::string(200 * 1024, 'k'));
    // The open is the first operation; the first and a later read fail.
    for (const long failAt : {2L, 3L}) {
        std::string bytes;
        // 200 KiB is more than three blocks, so operation 3 is still a read, with one block
        // already taken in.
        ArmFileFault(failAt, false);
        const Status read = ReadWholeFile(path, std::string().max_size(), bytes);
        // Tells a fault that struck a read from one that struck the open, which would fail too.
        const FileOperation faulted = FaultedOperation();
        ArmFileFault(0, false);
        EXPECT_EQ(faulted, kReadOperation) << failAt;
        EXPECT_EQ(read.code, kStatusFailed) << failAt;
        EXPECT_EQ(read.reason, std::strerror(EIO)) << failAt;
    }
}

TEST_F(WholeFilesTest, AStreamIsReadFromWhereItStands) {
    const std::string path = Write("kit", "Crypt-951116 and the rest");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Twelve characters and a closing zero.
    char head[13] = {};
    ASSERT_EQ(std::fread(head, 1, 12, file), 12u);
    std::string bytes;
    // The file has 25 bytes, of which 13 are left: the cap counts from the stream's position, or
    // this read would be refused.
    EXPECT_TRUE(IsOk(ReadWholeStream(file, 13, bytes)));
    EXPECT_EQ(bytes, " and the rest");
}

TEST_F(WholeFilesTest, MemoryThatCannotBeHadIsSaidSo) {
    const std::string path = Write("kit", std::string(200 * 1024, 'k'));
    ArmMemoryFault(64 * 1024, 1);
    std::string bytes;
    const Status read = ReadWholeFile(path, std::string().max_size(), bytes);
    EXPECT_EQ(read.code, kStatusNoMemory);
    EXPECT_EQ(read.reason, "not enough memory");
    // Without this, the test could not tell that the armed fault was what the read met.
    EXPECT_TRUE(MemoryFaultFired());
    ArmMemoryFault(0, 0);
}

}  // namespace
