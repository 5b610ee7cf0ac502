// What only Windows has: device names that stand for a device in every
// directory. A name of a scratch directory is used, never a system path, yet
// it reaches the device all the same; a program that treats it must refuse.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/file_ops.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(FileOpsWin32Test, OpenFileStreamRefusesADeviceName) {
    const fs::path dir = MakeScratchDir("latcheck-file-ops-win32");
    const std::string device = (dir / "NUL").string();
    for (const char* mode : {"r", "rb", "w", "wb", "a"}) {
        std::FILE* file = OpenFileStream(device, mode);
        EXPECT_EQ(file, nullptr) << mode;
        CloseFileStream(file);
        EXPECT_EQ(FileErrorText(), "not a regular file") << mode;
    }
    FileStatus status;
    ASSERT_TRUE(StatFile(device, status));
    EXPECT_FALSE(status.regular);
    EXPECT_TRUE(ListDir(dir).empty());
    fs::remove_all(dir);
}

}  // namespace
