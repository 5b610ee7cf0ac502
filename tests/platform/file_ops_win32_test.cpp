// What only Windows has: a named pipe reached through a path. A program that
// treats a file must refuse it as it refuses a device, at once and without
// reading or writing it. The pipe is the test's own; no system device is
// opened.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace {

TEST(FileOpsWin32Test, OpenFileStreamRefusesANamedPipe) {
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
        std::FILE* file = OpenFileStream(pipe, mode);
        EXPECT_EQ(file, nullptr) << mode;
        CloseFileStream(file);
        EXPECT_EQ(FileErrorText(), "not a regular file") << mode;
    }
    FileStatus status;
    ASSERT_TRUE(StatFile(pipe, status));
    EXPECT_TRUE(status.exists);
    EXPECT_FALSE(status.regular);
    for (const HANDLE instance : instances) {
        CloseHandle(instance);
    }
}

}  // namespace
