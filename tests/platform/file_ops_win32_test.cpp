// What only Windows has: a named pipe reached through a path. A program that
// treats a file must refuse it as it refuses a device, at once and without
// reading or writing it. The pipe is the test's own; no system device is
// opened.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(FileOpsWin32Test, OpenFileStreamRefusesANamedPipe) {
    std::string reason;
    const std::string pipe =
        "\\\\.\\pipe\\latcheck-file-ops-" + std::to_string(GetCurrentProcessId());
    // One instance for every open below, so that none finds the pipe busy
    // and each reaches the look at what it opened.
    std::vector<HANDLE> instances;
    for (int i = 0; i < 8; ++i) {
        const HANDLE instance =
            CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                             PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        ASSERT_NE(instance, INVALID_HANDLE_VALUE);
        instances.push_back(instance);
    }
    for (const char* mode : {"r", "rb", "w", "wb", "a"}) {
        reason.clear();
        std::FILE* file = OpenFileStream(pipe, mode, reason);
        EXPECT_EQ(file, nullptr) << mode;
        CloseFileStream(file, reason);
        EXPECT_EQ(reason, "not a regular file") << mode;
    }
    FileStatus status;
    ASSERT_TRUE(StatFile(pipe, status, reason));
    EXPECT_TRUE(status.exists);
    EXPECT_FALSE(status.regular);
    for (const HANDLE instance : instances) {
        CloseHandle(instance);
    }
}

// A file replaced by a work file keeps the attributes its owner gave it.
TEST(FileOpsWin32Test, MoveFileOverKeepsTheAttributesOfTheFileReplaced) {
    std::string reason;
    const std::filesystem::path dir = MakeScratchDir("latcheck-file-ops-win32");
    const std::string file = (dir / "pcilatreq.ini").string();
    const std::string work = file + ".tmp";
    WriteBytes(file, "sealed before\n");
    ASSERT_NE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE), 0);
    const DWORD before = GetFileAttributesA(file.c_str());
    ASSERT_NE(before & FILE_ATTRIBUTE_HIDDEN, 0u) << "the file system keeps no attributes";
    WriteBytes(work, "sealed after\n");
    ASSERT_TRUE(MoveFileOver(work, file, reason)) << reason;
    EXPECT_EQ(ReadBytes(file), "sealed after\n");
    EXPECT_NE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_FALSE(std::filesystem::exists(work));
    // The same with paths relative to the current directory, as the checker
    // gives them for the default result log.
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    WriteBytes("pcilatreq.ini.tmp", "sealed again\n");
    EXPECT_TRUE(MoveFileOver("pcilatreq.ini.tmp", "pcilatreq.ini", reason)) << reason;
    std::filesystem::current_path(home);
    EXPECT_EQ(ReadBytes(file), "sealed again\n");
    EXPECT_NE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    // A file that was not there before is simply moved.
    WriteBytes(work, "new\n");
    ASSERT_TRUE(MoveFileOver(work, (dir / "new.ini").string(), reason)) << reason;
    EXPECT_EQ(ReadBytes(dir / "new.ini"), "new\n");
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(dir);
}

// A reader holding the replaced file open (as a check holds the kit for a
// moment) delays the replacement instead of failing it, and a reader opening
// the file at any moment finds the old bytes or the new ones.
TEST(FileOpsWin32Test, MoveFileOverWaitsForAReaderOfTheFileReplaced) {
    std::string reason;
    const std::filesystem::path dir = MakeScratchDir("latcheck-file-ops-win32");
    const std::string file = (dir / "pcilatreq.ini").string();
    const std::string work = file + ".tmp";
    WriteBytes(file, "sealed before\n");
    WriteBytes(work, "sealed after\n");
    const HANDLE reader = CreateFileA(file.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread closer([reader] {
        Sleep(200);
        CloseHandle(reader);
    });
    const bool moved = MoveFileOver(work, file, reason);
    closer.join();
    ASSERT_TRUE(moved) << reason;
    EXPECT_EQ(ReadBytes(file), "sealed after\n");
    EXPECT_FALSE(std::filesystem::exists(work));
    std::filesystem::remove_all(dir);
}

}  // namespace
