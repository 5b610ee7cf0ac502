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
        IgnoreStatus(CloseFileStream(file));  // null when the test holds
        EXPECT_EQ(reason, "not a regular file") << mode;
    }
    FileStatus status;
    ASSERT_TRUE(OkOrReason(StatFile(pipe, status), reason));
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
    ASSERT_TRUE(OkOrReason(MoveFileOver(work, file), reason)) << reason;
    EXPECT_EQ(ReadBytes(file), "sealed after\n");
    EXPECT_NE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_FALSE(std::filesystem::exists(work));
    // The same with paths relative to the current directory, as the checker
    // gives them for the default result log.
    const std::filesystem::path home = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    WriteBytes("pcilatreq.ini.tmp", "sealed again\n");
    EXPECT_TRUE(OkOrReason(MoveFileOver("pcilatreq.ini.tmp", "pcilatreq.ini"), reason)) << reason;
    std::filesystem::current_path(home);
    EXPECT_EQ(ReadBytes(file), "sealed again\n");
    EXPECT_NE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    // A file that was not there before is simply moved.
    WriteBytes(work, "new\n");
    ASSERT_TRUE(OkOrReason(MoveFileOver(work, (dir / "new.ini").string()), reason)) << reason;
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
    const bool moved = OkOrReason(MoveFileOver(work, file), reason);
    closer.join();
    ASSERT_TRUE(moved) << reason;
    EXPECT_EQ(ReadBytes(file), "sealed after\n");
    EXPECT_FALSE(std::filesystem::exists(work));
    std::filesystem::remove_all(dir);
}

// The work files of a write place, written or copied, are set to go with
// their handles until their move: their handles closed as a process's close
// when it is ended, with nothing done to remove it, no work file is left.
// Committed, the file stays when the handles close, with the attributes of
// the file it replaced, also when a reader held that file open for a
// moment; a copy carries its original's time of last writing.
TEST(FileOpsWin32Test, AWorkFileOfAPlaceGoesWithItsHandlesUntilItsMove) {
    const std::filesystem::path dir = MakeScratchDir("latcheck-file-ops-win32");
    const std::string target = (dir / "latcheck.log").string();
    const std::string source = (dir / "alpcilat.log").string();
    WriteBytes(source, "the latency log\n");
    for (const bool copy : {false, true}) {
        for (const bool commit : {false, true}) {
            const std::string what =
                std::string(copy ? "copied" : "written") + (commit ? ", committed" : ", abandoned");
            SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
            WriteBytes(target, "the old result\n");
            ASSERT_NE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
            std::string reason;
            WritePlace place;
            ASSERT_EQ(ResolveWritePlace(target, place, reason), kPlaceResolved) << reason;
            if (copy) {
                ASSERT_TRUE(OkOrReason(CopyIntoWorkFile(source, place), reason)) << reason;
            } else {
                std::FILE* file = nullptr;
                ASSERT_TRUE(OkOrReason(PrepareWorkFile(place, "", "wb", file), reason)) << reason;
                ASSERT_NE(file, nullptr);
                ASSERT_TRUE(OkOrReason(WriteStreamBytes(file, "the latency log\n", 16), reason))
                    << reason;
                ASSERT_TRUE(OkOrReason(CloseFileStream(file), reason)) << reason;
            }
            const std::string work = place.workPath;
            ASSERT_TRUE(std::filesystem::exists(work)) << what;
            if (!commit) {
                // What the place holds of its work file (see
                // write_places_win32.cpp) closed, and forgotten.
                ASSERT_NE(place.work, -1);
                CloseHandle(LongToHandle(place.work));
                place.work = -1;
                place.workPath.clear();
            } else {
                const HANDLE reader =
                    CreateFileA(target.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                ASSERT_NE(reader, INVALID_HANDLE_VALUE);
                std::thread closer([reader] {
                    Sleep(100);
                    CloseHandle(reader);
                });
                const bool committed = OkOrReason(CommitWorkFile(place, true), reason);
                closer.join();
                EXPECT_TRUE(committed) << what << ": " << reason;
            }
            ReleaseWritePlace(place);
            EXPECT_FALSE(std::filesystem::exists(work)) << what;
            EXPECT_EQ(ReadBytes(target), commit ? "the latency log\n" : "the old result\n") << what;
            EXPECT_NE(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << what;
            if (copy && commit) {
                EXPECT_EQ(std::filesystem::last_write_time(target),
                          std::filesystem::last_write_time(source));
            }
        }
    }
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(dir);
}

// The folder of a write place is held from its resolve to its release: no
// one can rename it (nor put another folder in its place) meanwhile, so the
// work file lands in the folder that was judged; released, it may be
// renamed again.
TEST(FileOpsWin32Test, AWritePlaceHoldsItsFolderUntilReleased) {
    const std::filesystem::path dir = MakeScratchDir("latcheck-file-ops-win32");
    std::filesystem::create_directory(dir / "results");
    const std::string folder = (dir / "results").string();
    const std::string moved = (dir / "moved").string();
    const std::string target = (dir / "results" / "latcheck.log").string();
    std::string reason;
    WritePlace place;
    ASSERT_EQ(ResolveWritePlace(target, place, reason), kPlaceResolved) << reason;
    EXPECT_EQ(MoveFileExA(folder.c_str(), moved.c_str(), 0), 0) << "the held folder was renamed";
    std::FILE* file = nullptr;
    ASSERT_TRUE(OkOrReason(PrepareWorkFile(place, "", "wb", file), reason)) << reason;
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(OkOrReason(WriteStreamBytes(file, "result\n", 7), reason)) << reason;
    ASSERT_TRUE(OkOrReason(CloseFileStream(file), reason)) << reason;
    ASSERT_TRUE(OkOrReason(CommitWorkFile(place, true), reason)) << reason;
    ReleaseWritePlace(place);
    EXPECT_EQ(ReadBytes(target), "result\n");
    EXPECT_NE(MoveFileExA(folder.c_str(), moved.c_str(), 0), 0) << GetLastError();
    EXPECT_EQ(ReadBytes(std::filesystem::path(moved) / "latcheck.log"), "result\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
