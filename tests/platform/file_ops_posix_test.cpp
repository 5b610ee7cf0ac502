// What only POSIX file systems have: FIFOs and device nodes at a path the
// programs treat, permission bits, owners, terminals. Every special file is
// made in a scratch directory; none of the system's own is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_descriptors_posix.h"
#include "platform/file_ops.h"
#include "platform/work_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/place_copy.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"

namespace {

namespace fs = std::filesystem;

class FileOpsPosixTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        oldUmask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(oldUmask_);
        ScratchDirTest::TearDown();
    }

    static mode_t ModeOf(const std::string& path) {
        struct stat found;
        return ::stat(path.c_str(), &found) == 0 ? found.st_mode : 0;
    }

    mode_t oldUmask_ = 0;
};

// A read the system refuses (a stream open for writing only, which the
// Windows C library answers as the end of the file) fails with the system's
// words, not as a short read at the end of the file.
TEST_F(FileOpsPosixTest, AFailedReadFailsWithItsReason) {
    std::string reason;
    std::FILE* file = OpenFileStream(At("written"), "wb", reason);
    ASSERT_NE(file, nullptr) << reason;
    char block[4] = {};
    std::size_t got = 1;
    const Status read = ReadStreamBytes(file, block, sizeof block, got);
    EXPECT_EQ(read.code, kStatusFailed);
    EXPECT_FALSE(read.reason.empty());
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(StreamHasError(file));
    IgnoreStatus(CloseFileStream(file));  // nothing was written
}

TEST_F(FileOpsPosixTest, OpenFileStreamRefusesAFifoAtOnceInEveryMode) {
    std::string reason;
    ASSERT_EQ(::mkfifo(At("alpcilat.log").c_str(), 0666), 0);
    for (const char* mode : {"r", "rb", "w", "wb", "a"}) {
        const auto start = std::chrono::steady_clock::now();
        std::FILE* file = OpenFileStream(At("alpcilat.log"), mode, reason);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(file, nullptr) << mode;
        IgnoreStatus(CloseFileStream(file));  // null when the test holds
        EXPECT_EQ(reason, "not a regular file") << mode;
        EXPECT_LT(took, std::chrono::seconds(2)) << mode << ": the open waited for a writer";
        EXPECT_TRUE(S_ISFIFO(ModeOf(At("alpcilat.log")))) << mode;
    }
    FileStatus status;
    ASSERT_TRUE(OkOrReason(StatFile(At("alpcilat.log"), status), reason));
    EXPECT_TRUE(status.exists);
    EXPECT_FALSE(status.regular);
}

TEST_F(FileOpsPosixTest, OpenFileStreamRefusesADeviceNodeAndLeavesIt) {
    std::string reason;
    // The null device's numbers, on a node of our own in the scratch
    // directory.
    if (::mknod(At("pcilatreq.ini").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "this account may not make device nodes";
    }
    for (const char* mode : {"rb", "w", "wb", "a"}) {
        reason.clear();
        std::FILE* file = OpenFileStream(At("pcilatreq.ini"), mode, reason);
        EXPECT_EQ(file, nullptr) << mode;
        IgnoreStatus(CloseFileStream(file));  // null when the test holds
        EXPECT_EQ(reason, "not a regular file") << mode;
        EXPECT_TRUE(S_ISCHR(ModeOf(At("pcilatreq.ini")))) << mode;
    }
}

TEST_F(FileOpsPosixTest, OpenFileStreamFollowsASymlinkToARegularFileOnly) {
    std::string reason;
    WriteBytes(dir_ / "target.log", "log\n");
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0666), 0);
    fs::create_symlink(dir_ / "target.log", dir_ / "link.log");
    fs::create_symlink(dir_ / "fifo", dir_ / "fifo.log");
    std::FILE* file = OpenFileStream(At("link.log"), "rb", reason);
    EXPECT_NE(file, nullptr);
    IgnoreStatus(CloseFileStream(file));  // only read
    file = OpenFileStream(At("fifo.log"), "rb", reason);
    EXPECT_EQ(file, nullptr);
    IgnoreStatus(CloseFileStream(file));  // null when the test holds
}

TEST_F(FileOpsPosixTest, WorkFileTakesThePermissionBitsOfTheOriginal) {
    std::string reason;
    // Under a umask that would take bits away, and one that would add none.
    for (const mode_t umaskBits : {mode_t{077}, mode_t{0}}) {
        for (const mode_t bits : {mode_t{0400}, mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
            ::umask(umaskBits);
            WriteBytes(dir_ / "pcilatreq.ini", "requirements\n");
            ASSERT_EQ(::chmod(At("pcilatreq.ini").c_str(), bits), 0);
            std::string work;
            std::FILE* file = nullptr;
            ASSERT_TRUE(OkOrReason(
                CreateWorkFileBeside(At("pcilatreq.ini"), At("pcilatreq.ini"), "w", work, file),
                reason))
                << reason;
            ASSERT_NE(file, nullptr) << reason;
            // Checked while the file is still open and being written: it is
            // never more open than the original.
            struct stat opened;
            ASSERT_EQ(::fstat(fileno(file), &opened), 0);
            EXPECT_EQ(opened.st_mode & 07777, bits) << std::oct << bits << " umask " << umaskBits;
            EXPECT_TRUE(IsOk(CloseFileStream(file)));
            fs::remove(work);
            fs::remove(dir_ / "pcilatreq.ini");
        }
    }
}

TEST_F(FileOpsPosixTest, WorkFileWithoutAnOriginalIsAnOrdinaryNewFile) {
    std::string reason;
    ::umask(022);
    std::string work;
    std::FILE* file = nullptr;
    ASSERT_TRUE(OkOrReason(
        CreateWorkFileBeside(At("latcheck.log"), At("latcheck.log"), "wb", work, file), reason))
        << reason;
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_TRUE(IsOk(CloseFileStream(file)));
    EXPECT_EQ(ModeOf(work) & 07777, 0644u);
}

TEST_F(FileOpsPosixTest, WorkFileTakesTheOwnerAndGroupWhereAllowed) {
    std::string reason;
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another owner";
    }
    WriteBytes(dir_ / "pcilatreq.ini", "requirements\n");
    ASSERT_EQ(::chown(At("pcilatreq.ini").c_str(), 65534, 65534), 0);
    std::string work;
    std::FILE* file = nullptr;
    ASSERT_TRUE(OkOrReason(
        CreateWorkFileBeside(At("pcilatreq.ini"), At("pcilatreq.ini"), "w", work, file), reason))
        << reason;
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_TRUE(IsOk(CloseFileStream(file)));
    struct stat made;
    ASSERT_EQ(::stat(work.c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 65534u);
    EXPECT_EQ(made.st_gid, 65534u);
}

// The names a work file may take are passed over while something holds
// them, whatever it is; nothing there is followed, emptied or removed.
TEST_F(FileOpsPosixTest, AWorkFileNameHeldByAnotherFileIsPassedOver) {
    std::string reason;
    const std::string target = At("pcilatreq.ini");
    WriteBytes(dir_ / "pcilatreq.ini", "requirements\n");
    WriteBytes(dir_ / "victim", "not to be touched\n");
    const auto self = static_cast<unsigned long>(::getpid());
    ASSERT_EQ(::mkfifo(WorkFileName(target, self, 0).c_str(), 0666), 0);
    fs::create_symlink(dir_ / "victim", WorkFileName(target, self, 1));
    WriteBytes(WorkFileName(target, self, 2), "a harness's own file\n");
    std::string work;
    std::FILE* file = nullptr;
    ASSERT_TRUE(OkOrReason(CreateWorkFileBeside(target, target, "wb", work, file), reason))
        << reason;
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_TRUE(OkOrReason(WriteStreamBytes(file, "new", 3), reason));
    EXPECT_TRUE(IsOk(CloseFileStream(file)));
    EXPECT_EQ(work, WorkFileName(target, self, 3));
    EXPECT_EQ(ReadBytes(work), "new");
    EXPECT_TRUE(S_ISFIFO(ModeOf(WorkFileName(target, self, 0))));
    EXPECT_TRUE(fs::is_symlink(WorkFileName(target, self, 1)));
    EXPECT_EQ(ReadBytes(dir_ / "victim"), "not to be touched\n");
    EXPECT_EQ(ReadBytes(WorkFileName(target, self, 2)), "a harness's own file\n");
}

// `name` (a work file's name, as WorkFileName makes it) with its host tag
// replaced by `tag`, or taken out with its dot when `tag` is empty: the
// name an older program made.
std::string WithTag(std::string name, const std::string& tag) {
    const std::size_t at = name.find("." + WorkFileTag() + ".");
    return at == std::string::npos
               ? name
               : name.replace(at + 1, WorkFileTag().size() + 1, tag.empty() ? "" : tag + ".");
}

// A run killed on the way leaves its work file; the next run on the same
// file removes it, and nothing else: each file with a work file's name that
// is not beyond doubt a leftover of this user's on this host is left and
// named with why; files of other names are not looked at.
TEST_F(FileOpsPosixTest, StaleWorkFilesOfEndedProcessesAreRemoved) {
    const std::string target = At("pcilatreq.ini");
    WriteBytes(dir_ / "pcilatreq.ini", "requirements\n");
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ::waitpid(ended, nullptr, 0);
    const auto gone = static_cast<unsigned long>(ended);
    const auto self = static_cast<unsigned long>(::getpid());
    // A process of this host that runs while the files are looked at.
    const pid_t runs = ::fork();
    if (runs == 0) {
        ::pause();
        ::_exit(0);
    }
    const auto live = static_cast<unsigned long>(runs);
    const std::string otherTag = WorkFileTag() == "abcdef" ? "fedcba" : "abcdef";
    struct Case {
        std::string path;
        const char* left;  // the reason it is left; null when it is removed
    };
    std::vector<Case> cases = {
        {WorkFileName(target, gone, 0), nullptr},
        {WorkFileName(target, gone, 7), nullptr},
        {WorkFileName(target, live, 0), "its process is still running"},
        {WithTag(WorkFileName(target, gone, 2), otherTag),
         "made on another host or in another PID namespace"},
        {WithTag(WorkFileName(target, gone, 3), ""),
         "made on another host or in another PID namespace"},
        {WorkFileName(target, gone, 1), "not a regular file"},  // a symlink, below
        {WorkFileName(target, gone, 4), "not a regular file"},  // a FIFO, below
    };
    for (const Case& c : cases) {
        WriteBytes(c.path, "work\n");
    }
    fs::remove(cases[5].path);
    fs::create_symlink(dir_ / "pcilatreq.ini", cases[5].path);
    fs::remove(cases[6].path);
    ASSERT_EQ(::mkfifo(cases[6].path.c_str(), 0600), 0);
    // Root can give a file to another user; another user's file is left
    // even when the process of its name is gone.
    if (::geteuid() == 0) {
        cases.push_back({WorkFileName(target, gone, 5), "owned by another user"});
        WriteBytes(cases.back().path, "another user's\n");
        ASSERT_EQ(::chown(cases.back().path.c_str(), 65534, 65534), 0);
    }
    WriteBytes(WorkFileName(At("other.ini"), gone, 0), "another file's\n");
    WriteBytes(dir_ / "pcilatreq.ini.tmp", "a harness's own file\n");
    // This process's own, in use: neither removed nor named.
    WriteBytes(WorkFileName(target, self, 0), "in use\n");

    std::vector<LeftWorkFile> left;
    EXPECT_EQ(RemoveStaleWorkFiles(target, left), 2);
    ::kill(runs, SIGKILL);
    ::waitpid(runs, nullptr, 0);
    EXPECT_TRUE(fs::exists(WorkFileName(target, self, 0)));
    for (const Case& c : cases) {
        std::string reason;
        for (const LeftWorkFile& file : left) {
            if (file.path == c.path) {
                reason = file.reason;
            }
        }
        struct stat found;
        const bool there = ::lstat(c.path.c_str(), &found) == 0;
        EXPECT_EQ(there, c.left != nullptr) << c.path;
        EXPECT_EQ(reason, c.left != nullptr ? c.left : "") << c.path;
    }
    EXPECT_EQ(left.size(), cases.size() - 2);
    EXPECT_TRUE(fs::exists(WorkFileName(At("other.ini"), gone, 0)));
    EXPECT_TRUE(fs::exists(dir_ / "pcilatreq.ini.tmp"));
}

// A run ended by SIGTERM or SIGINT while its work file is made takes the
// work file with it and still ends of that signal; one whose caller ignores
// the signal is not ended by it, and keeps its work file: a named one, as a
// place makes where the file system makes no unnamed file and as
// CreateWorkFileBeside makes; an unnamed one never shows.
TEST_F(FileOpsPosixTest, ASignalThatEndsTheRunRemovesItsWorkFile) {
    const std::string target = At("pcilatreq.ini");
    WriteBytes(dir_ / "pcilatreq.ini", "requirements\n");
    struct Case {
        int signal;
        bool ignored;
        bool unnamed;
    };
    for (const Case c :
         {Case{SIGTERM, false, false}, Case{SIGINT, false, false}, Case{SIGTERM, true, false},
          Case{SIGTERM, false, true}, Case{SIGTERM, true, true}}) {
        const pid_t child = ::fork();
        if (child == 0) {
            UseUnnamedWorkFiles(c.unnamed);
            if (c.ignored) {
                ::signal(c.signal, SIG_IGN);
            }
            WritePlace place;
            std::string reason;
            if (ResolveWritePlace(target, place, reason) != kPlaceResolved) {
                ::_exit(3);
            }
            // A failure shows as the null stream the check below exits on.
            std::FILE* work = nullptr;
            IgnoreStatus(PrepareWorkFile(place, "", "wb", work));
            std::FILE* other = nullptr;
            // A failure shows as the null stream the check below exits on.
            IgnoreStatus(CreateWorkFileBeside(target, target, "wb", place.target, other));
            if (work == nullptr || other == nullptr || place.unnamed != c.unnamed) {
                ::_exit(4);
            }
            ::raise(c.signal);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::vector<std::string> left = LeftoverWorkFiles(dir_);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(left.size(), c.unnamed ? 1u : 2u);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_TRUE(left.empty()) << c.signal << ": " << left.front();
        }
        for (const std::string& file : left) {
            fs::remove(file);
        }
    }
}

// A work file asked for owner-only (a private key's) carries the owner's
// bits alone from its create, named or unnamed, whatever the umask lets
// through and whatever the file it replaces carried, and so does the file
// it becomes; an ordinary one takes the bits of the file it replaces.
TEST_F(FileOpsPosixTest, AnOwnerOnlyWorkFileIsMadeOwnerOnly) {
    const std::string target = At("latseal.key");
    const mode_t before = ::umask(0);
    for (const bool unnamed : {false, true}) {
        for (const bool ownerOnly : {true, false}) {
            const std::string what = std::string(unnamed ? "unnamed" : "named") +
                                     (ownerOnly ? ", owner only" : ", ordinary");
            WriteBytes(target, "old key\n");
            ::chmod(target.c_str(), 0644);
            UseUnnamedWorkFiles(unnamed);
            WritePlace place;
            std::string reason;
            ASSERT_EQ(ResolveWritePlace(target, place, reason), kPlaceResolved) << what;
            place.ownerOnly = ownerOnly;
            std::FILE* file = nullptr;
            ASSERT_TRUE(OkOrReason(PrepareWorkFile(place, "", "wb", file), reason))
                << what << ": " << reason;
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(place.unnamed, unnamed) << what;
            struct stat made;
            ASSERT_EQ(::fstat(::fileno(file), &made), 0) << what;
            EXPECT_EQ(made.st_mode & 0777, ownerOnly ? 0600u : 0644u) << what;
            EXPECT_TRUE(IsOk(CloseFileStream(file))) << what;
            EXPECT_TRUE(IsOk(CommitWorkFile(place, true))) << what;
            ReleaseWritePlace(place);
            struct stat committed;
            ASSERT_EQ(::stat(target.c_str(), &committed), 0) << what;
            EXPECT_EQ(committed.st_mode & 0777, ownerOnly ? 0600u : 0644u) << what;
        }
    }
    UseUnnamedWorkFiles(true);
    ::umask(before);
}

// A place's work file, written or copied, has no name until its commit
// where the file system makes unnamed files, and a named one where it makes
// none (as UseUnnamedWorkFiles(false) has it): committed, the target holds
// the whole new bytes with the original's permission bits; abandoned, or the
// process killed with SIGKILL before the commit, the target is as it was,
// and only a named work file is left by the kill.
TEST_F(FileOpsPosixTest, AnUnnamedWorkFileIsNamedOnlyWhenWhole) {
    const std::string target = At("latcheck.log");
    const std::string source = At("alpcilat.log");
    WriteBytes(source, "the latency log\n");
    enum Ending { kCommit, kAbandon, kKill };
    for (const bool unnamed : {true, false}) {
        for (const bool copy : {false, true}) {
            for (const Ending ending : {kCommit, kAbandon, kKill}) {
                const std::string what = std::string(unnamed ? "unnamed" : "named") +
                                         (copy ? ", copied" : ", written") + ", ending " +
                                         std::to_string(ending);
                WriteBytes(target, "the old result\n");
                ::chmod(target.c_str(), 0640);
                const pid_t child = ::fork();
                if (child == 0) {
                    UseUnnamedWorkFiles(unnamed);
                    WritePlace place;
                    std::string reason;
                    if (ResolveWritePlace(target, place, reason) != kPlaceResolved) {
                        ::_exit(3);
                    }
                    bool made = false;
                    if (copy) {
                        made = OkOrReason(CopyIntoWorkFile(source, place), reason);
                    } else {
                        std::FILE* file = nullptr;
                        made =
                            OkOrReason(PrepareWorkFile(place, "", "wb", file), reason) &&
                            OkOrReason(WriteStreamBytes(file, "the latency log\n", 16), reason) &&
                            OkOrReason(CloseFileStream(file), reason);
                    }
                    // What shows of the work file before its commit.
                    const bool shown = !LeftoverWorkFiles(dir_).empty();
                    if (!made || place.unnamed != unnamed || shown == unnamed) {
                        ::_exit(4);
                    }
                    if (ending == kKill) {
                        ::raise(SIGKILL);
                    }
                    const bool committed =
                        ending == kCommit && OkOrReason(CommitWorkFile(place, true), reason);
                    ReleaseWritePlace(place);
                    ::_exit(ending == kCommit && !committed ? 5 : 0);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                if (ending == kKill) {
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                        << what << ": " << status;
                } else {
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        << what << ": " << status;
                }
                EXPECT_EQ(ReadBytes(target),
                          ending == kCommit ? "the latency log\n" : "the old result\n")
                    << what;
                struct stat found;
                ASSERT_EQ(::stat(target.c_str(), &found), 0);
                EXPECT_EQ(found.st_mode & 0777, 0640u) << what;
                const std::vector<std::string> left = LeftoverWorkFiles(dir_);
                EXPECT_EQ(left.size(), ending == kKill && !unnamed ? 1u : 0u) << what;
                for (const std::string& file : left) {
                    fs::remove(file);
                }
            }
        }
    }
}

// The tag tells this host's names from others; a name without one, as an
// older program made it, still reads as a work file's, of no host.
TEST_F(FileOpsPosixTest, WorkFileNamesCarryTheHostTag) {
    const std::string target = At("pcilatreq.ini");
    unsigned long process = 0;
    bool here = false;
    const std::string name = fs::path(WorkFileName(target, 4321, 0)).filename().string();
    EXPECT_EQ(WorkFileTag().size(), 6u);
    EXPECT_NE(name.find("." + WorkFileTag() + ".4321-0.tmp"), std::string::npos) << name;
    ASSERT_TRUE(IsWorkFileNameOf(target, name, process, here)) << name;
    EXPECT_EQ(process, 4321u);
    EXPECT_TRUE(here);
    ASSERT_TRUE(IsWorkFileNameOf(target, WithTag(name, ""), process, here));
    EXPECT_EQ(process, 4321u);
    EXPECT_FALSE(here);
    EXPECT_FALSE(IsWorkFileNameOf(target, WithTag(name, "ABCDEF"), process, here));
    EXPECT_FALSE(IsWorkFileNameOf(target, WithTag(name, "abcdeg"), process, here));
}

// Runs `work` in a child process whose files may grow to `limit` bytes at
// most, with the signal that limit sends ignored, so that a write past it
// fails as on a full disk. Returns the child's exit status.
template <typename Work>
int WithFileSizeLimit(rlim_t limit, Work work) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::_exit(work() ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileOpsPosixTest, CopyCutShortByAFullDiskKeepsTheOldResult) {
    std::string reason;
    std::string log;
    while (log.size() < 256 * 1024) {
        log += "[PCI Latency Begin]\nTest PCI Latency log: device 00:1f.2\n[PCI Latency End]\n";
    }
    WriteBytes(dir_ / "alpcilat.log", log);
    WriteBytes(dir_ / "latcheck.log", "an older result\n");
    const int status = WithFileSizeLimit(64 * 1024, [&] {
        return CopyThroughPlace(At("alpcilat.log"), At("latcheck.log"), reason);
    });
    EXPECT_EQ(status, 1) << "the copy should have failed";
    EXPECT_EQ(ReadBytes(dir_ / "latcheck.log"), "an older result\n");
    EXPECT_TRUE(LeftoverWorkFiles(dir_).empty());
}

// A copy goes to the disk in pieces of 16 MB, each one started while the
// next is copied; the pieces must add up to the whole log, byte for byte,
// whether the last piece is whole or holds one byte.
TEST_F(FileOpsPosixTest, CopyOfALogOfManyPiecesIsWhole) {
    constexpr std::size_t kPiece = 16 * 1024 * 1024;
    for (const std::size_t size : {2 * kPiece, 2 * kPiece + 1}) {
        const std::string log = RandomBytes(size, 5);
        WriteBytes(dir_ / "alpcilat.log", log);
        WriteBytes(dir_ / "latcheck.log", "an older result\n");
        std::string reason;
        ASSERT_TRUE(CopyThroughPlace(At("alpcilat.log"), At("latcheck.log"), reason)) << reason;
        EXPECT_TRUE(ReadBytes(dir_ / "latcheck.log") == log) << size << " bytes";
        EXPECT_TRUE(LeftoverWorkFiles(dir_).empty());
    }
}

TEST_F(FileOpsPosixTest, CopiedResultKeepsThePermissionBitsOfTheOldOne) {
    std::string reason;
    WriteBytes(dir_ / "alpcilat.log", "this run's log\n");
    ASSERT_EQ(::chmod(At("alpcilat.log").c_str(), 0644), 0);
    WriteBytes(dir_ / "latcheck.log", "an older result\n");
    ASSERT_EQ(::chmod(At("latcheck.log").c_str(), 0600), 0);
    ASSERT_TRUE(CopyThroughPlace(At("alpcilat.log"), At("latcheck.log"), reason)) << reason;
    EXPECT_EQ(ModeOf(At("latcheck.log")) & 07777, 0600u);
    EXPECT_EQ(ReadBytes(dir_ / "latcheck.log"), "this run's log\n");
}

TEST_F(FileOpsPosixTest, CopyNeverWaitsOnAFifo) {
    std::string reason;
    WriteBytes(dir_ / "alpcilat.log", "this run's log\n");
    ASSERT_EQ(::mkfifo(At("latcheck.log").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(At("fifo.log").c_str(), 0666), 0);
    // A FIFO at the result's name is found, not opened: what the programs
    // refuse to replace as no regular file.
    WritePlace place;
    ASSERT_EQ(ResolveWritePlace(At("latcheck.log"), place, reason), kPlaceResolved) << reason;
    EXPECT_TRUE(place.found.exists);
    EXPECT_FALSE(place.found.regular);
    ReleaseWritePlace(place);
    EXPECT_TRUE(S_ISFIFO(ModeOf(At("latcheck.log"))));
    WriteBytes(dir_ / "other.log", "kept\n");
    EXPECT_FALSE(CopyThroughPlace(At("fifo.log"), At("other.log"), reason));
    EXPECT_EQ(ReadBytes(dir_ / "other.log"), "kept\n");
    EXPECT_TRUE(LeftoverWorkFiles(dir_).empty());
}

// Points standard output at `descriptor` while `probe` runs.
template <typename Probe>
bool WithStandardOutputOn(int descriptor, Probe probe) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(descriptor, STDOUT_FILENO);
    const bool answer = probe();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return answer;
}

TEST_F(FileOpsPosixTest, StandardOutputIsTerminalOnlyOnATerminal) {
    const int file = ::open(At("out").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    EXPECT_FALSE(WithStandardOutputOn(file, StandardOutputIsTerminal));
    ::close(file);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(WithStandardOutputOn(pipeEnds[1], StandardOutputIsTerminal));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    EXPECT_TRUE(WithStandardOutputOn(terminal, StandardOutputIsTerminal));
    ::close(terminal);
    ::close(master);
}

}  // namespace

namespace {

// The places a path resolves to, as one user planted links into another's
// way: each row lays links out in a fresh directory (a chain's links given
// to the account 65534 where `foreign` names them) and resolves `path`.
struct PlaceCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> its text
    std::vector<std::string> foreign;                        // links owned by another user
    std::string path;
    PlaceFault fault;
    std::string target;  // the file reached, when resolved
};

class WritePlaceTest : public FileOpsPosixTest {
protected:
    // Writes `text` to `name` under the scratch directory, folders made.
    void Put(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(At(name)).parent_path());
        std::FILE* file = std::fopen(At(name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }

    // Replaces `place`'s file with `text` through the place.
    static bool Replace(WritePlace& place, const std::string& text, std::string& reason) {
        std::FILE* file = nullptr;
        if (!OkOrReason(PrepareWorkFile(place, "", "wb", file), reason)) {
            return false;
        }
        const bool written = OkOrReason(WriteStreamBytes(file, text.data(), text.size()), reason);
        return OkOrReason(CloseFileStream(file), reason) && written &&
               OkOrReason(CommitWorkFile(place, true), reason);
    }
};

TEST_F(WritePlaceTest, EveryLinkOnTheWayIsFollowedOnlyUnderTheOwnerRule) {
    const bool root = ::geteuid() == 0;
    const std::vector<PlaceCase> cases = {
        {"plain file", {}, {}, "logs/result.log", kPlaceResolved, "logs/result.log"},
        {"missing file", {}, {}, "logs/new.log", kPlaceResolved, "logs/new.log"},
        {"own chain of links",
         {{"a.log", "b.log"}, {"b.log", "logs/result.log"}},
         {},
         "a.log",
         kPlaceResolved,
         "logs/result.log"},
        {"own directory link",
         {{"via", "logs"}},
         {},
         "via/result.log",
         kPlaceResolved,
         "logs/result.log"},
        {"own link to another user's link",
         {{"a.log", "shared.log"}, {"shared.log", "precious"}},
         {"shared.log"},
         "a.log",
         kPlaceForeignLink,
         ""},
        {"another user's directory link on the way",
         {{"results", "logs"}},
         {"results"},
         "results/result.log",
         kPlaceForeignLink,
         ""},
        {"another user's link behind an own directory link",
         {{"via", "logs"}, {"logs/planted.log", "../precious"}},
         {"logs/planted.log"},
         "via/planted.log",
         kPlaceForeignLink,
         ""},
        {"own dangling link",
         {{"dangling.log", "gone.log"}},
         {},
         "dangling.log",
         kPlaceDanglingLink,
         ""},
        {"own chain ending nowhere",
         {{"a.log", "b.log"}, {"b.log", "logs/gone.log"}},
         {},
         "a.log",
         kPlaceDanglingLink,
         ""},
        {"links in a loop",
         {{"a.log", "b.log"}, {"b.log", "a.log"}},
         {},
         "a.log",
         kPlaceUnreachable,
         ""},
        {"missing directory", {}, {}, "nowhere/result.log", kPlaceUnreachable, ""},
        {"file as a directory", {}, {}, "precious/result.log", kPlaceUnreachable, ""},
    };
    for (const PlaceCase& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Put("logs/result.log", "old\n");
        Put("precious", "secret\n");
        for (const auto& [link, text] : row.links) {
            fs::create_symlink(text, At(link));
        }
        if (!row.foreign.empty() && !root) {
            continue;  // only root can give a link to another user
        }
        for (const std::string& link : row.foreign) {
            ASSERT_EQ(::lchown(At(link).c_str(), 65534, 65534), 0);
        }
        WritePlace place;
        std::string reason;
        ASSERT_EQ(ResolveWritePlace(At(row.path), place, reason), row.fault) << reason;
        if (row.fault == kPlaceResolved) {
            EXPECT_EQ(fs::path(place.target).lexically_normal(),
                      fs::path(At(row.target)).lexically_normal());
            ASSERT_TRUE(Replace(place, "new\n", reason)) << reason;
            EXPECT_EQ(ReadBytes(At(row.target)), "new\n");
        } else {
            EXPECT_EQ(place.directory, -1);
        }
        ReleaseWritePlace(place);
        EXPECT_EQ(ReadBytes(At("precious")), "secret\n");
        for (const auto& [link, text] : row.links) {
            EXPECT_TRUE(fs::is_symlink(At(link))) << link << " is no link any more";
        }
    }
}

// A link changed between the resolve and the write changes nothing: the file
// judged is the file written, wherever the link and its directory point now.
TEST_F(WritePlaceTest, ALinkChangedAfterTheResolveChangesNothing) {
    Put("logs/result.log", "old\n");
    Put("other/result.log", "kit\n");
    Put("precious", "secret\n");
    fs::create_symlink("logs", At("via"));
    fs::create_symlink("via/result.log", At("latcheck.log"));
    WritePlace place;
    std::string reason;
    ASSERT_EQ(ResolveWritePlace(At("latcheck.log"), place, reason), kPlaceResolved) << reason;
    EXPECT_TRUE(place.linked);
    fs::remove(At("via"));
    fs::create_symlink("other", At("via"));
    fs::remove(At("latcheck.log"));
    fs::create_symlink("precious", At("latcheck.log"));
    ASSERT_TRUE(Replace(place, "new\n", reason)) << reason;
    ReleaseWritePlace(place);
    EXPECT_EQ(ReadBytes(At("logs/result.log")), "new\n");
    EXPECT_EQ(ReadBytes(At("other/result.log")), "kit\n");
    EXPECT_EQ(ReadBytes(At("precious")), "secret\n");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_)) {
        EXPECT_FALSE(IsWorkFile(entry.path())) << entry.path() << " was left";
    }
}

// A file put at the name after the resolve is refused by a move that may
// replace nothing, and the work file goes.
TEST_F(WritePlaceTest, AMoveThatMayReplaceNothingRefusesAFileMadeSinceTheResolve) {
    WritePlace place;
    std::string reason;
    ASSERT_EQ(ResolveWritePlace(At("out.ini"), place, reason), kPlaceResolved) << reason;
    EXPECT_FALSE(place.found.exists);
    std::FILE* file = nullptr;
    ASSERT_TRUE(OkOrReason(PrepareWorkFile(place, "", "wb", file), reason)) << reason;
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(OkOrReason(CloseFileStream(file), reason));
    Put("out.ini", "author's\n");
    EXPECT_FALSE(OkOrReason(CommitWorkFile(place, false), reason));
    EXPECT_EQ(reason, std::strerror(EEXIST));
    ReleaseWritePlace(place);
    EXPECT_EQ(ReadBytes(At("out.ini")), "author's\n");
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
        EXPECT_FALSE(IsWorkFile(entry.path())) << entry.path() << " was left";
    }
}

}  // namespace
