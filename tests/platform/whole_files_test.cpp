// The capped whole-file read that keys, signatures and checked kits go
// through: the cap in pairs (exactly full is read, one byte more is not),
// across the reader's 64 KiB block, a stream read from where it stands, and
// the ways a file is not read.
#include "platform/whole_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/memory_fault.h"
#include "tests/support/scratch_test.h"

namespace {

class WholeFilesTest : public ScratchDirTest {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(At(name), std::ios::binary) << bytes;
        return At(name);
    }
};

TEST_F(WholeFilesTest, TheCapHoldsInPairsAcrossTheBlock) {
    struct Case {
        std::size_t size;
        std::size_t largest;
        WholeFileRead expected;
    };
    const Case cases[] = {
        {0, 0, kWholeFileRead},
        {1, 0, kWholeFileTooLarge},
        {178, 178, kWholeFileRead},
        {178, 177, kWholeFileTooLarge},
        {64 * 1024, 64 * 1024, kWholeFileRead},
        {64 * 1024 + 1, 64 * 1024 + 1, kWholeFileRead},
        {64 * 1024 + 1, 64 * 1024, kWholeFileTooLarge},
        {3 * 64 * 1024 + 5, std::string().max_size(), kWholeFileRead},
    };
    for (const Case& c : cases) {
        std::string text(c.size, '\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            text[i] = static_cast<char>(i * 7 + 1);
        }
        const std::string path = Write("file", text);
        std::string bytes = "left over";
        std::string reason;
        EXPECT_EQ(ReadWholeFile(path, c.largest, bytes, reason), c.expected)
            << c.size << " bytes, at most " << c.largest;
        if (c.expected == kWholeFileRead) {
            EXPECT_EQ(bytes, text) << c.size << " bytes";
        }
        EXPECT_TRUE(reason.empty()) << reason;
    }
}

TEST_F(WholeFilesTest, AFileNotThereOrNoRegularFileFailsWithItsReason) {
    std::filesystem::create_directory(At("folder"));
    for (const char* name : {"missing", "folder"}) {
        std::string bytes;
        std::string reason;
        EXPECT_EQ(ReadWholeFile(At(name), 4096, bytes, reason), kWholeFileFailed) << name;
        EXPECT_FALSE(reason.empty()) << name;
    }
}

TEST_F(WholeFilesTest, AStreamIsReadFromWhereItStands) {
    const std::string path = Write("kit", "Crypt-951116 and the rest");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char head[13] = {};
    ASSERT_EQ(std::fread(head, 1, 12, file), 12u);
    std::string bytes;
    std::string reason;
    EXPECT_EQ(ReadWholeStream(file, 13, bytes, reason), kWholeFileRead);
    EXPECT_EQ(bytes, " and the rest");
}

TEST_F(WholeFilesTest, MemoryThatCannotBeHadIsSaidSo) {
    const std::string path = Write("kit", std::string(200 * 1024, 'k'));
    ArmMemoryFault(64 * 1024, 1);
    std::string bytes;
    std::string reason;
    EXPECT_EQ(ReadWholeFile(path, std::string().max_size(), bytes, reason), kWholeFileNoMemory);
    EXPECT_TRUE(MemoryFaultFired());
    ArmMemoryFault(0, 0);
}

}  // namespace
