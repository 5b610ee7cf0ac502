// A private key's file is made readable by its owner only. On POSIX the
// mode is read back; under Wine only the call's answer can be seen, since
// Wine keeps no DACL of a file apart from its Unix mode bits.
#include "platform/private_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

class PrivateFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of each test's own: ctest runs the tests at once.
        directory_ = fs::temp_directory_path() /
                     ("latcheck-private-files-" +
                      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(directory_, error);
    }
    fs::path directory_;
};

TEST_F(PrivateFilesTest, AFileJustMadeBecomesOwnerOnlyAndStaysUsable) {
    const std::string path = (directory_ / "author.key").string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::string reason;
    EXPECT_TRUE(OkOrReason(MakeFileOwnerOnly(file, path), reason)) << reason;
    EXPECT_GE(std::fputs("key", file), 0);
    EXPECT_EQ(std::fclose(file), 0);
#ifndef _WIN32
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
    std::FILE* again = std::fopen(path.c_str(), "rb");
    ASSERT_NE(again, nullptr) << "the owner can read it";
    std::fclose(again);
}

TEST_F(PrivateFilesTest, AFileThatIsNotThereIsRefusedWithAReason) {
    const std::string path = (directory_ / "missing" / "author.key").string();
    std::string reason;
    // Windows sets the DACL by the path, POSIX the mode through the open
    // file: neither is there.
    EXPECT_FALSE(OkOrReason(MakeFileOwnerOnly(nullptr, path), reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace
