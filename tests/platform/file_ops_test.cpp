// File questions and opens against the real file system of the platform:
// what is at a path, which paths name one file, and what a work file is made
// over. POSIX-only cases (FIFOs, device nodes, permission bits) are in
// file_ops_posix_test.cpp.
#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/place_copy.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"

namespace {

namespace fs = std::filesystem;

// The cases share one scratch directory, dir_, for what they make. Paths go to the operations as
// strings from At, while the checks look at the disk through std::filesystem, so that an operation
// is not judged by its own answer alone.
class FileOpsTest : public ScratchDirTest {
protected:
    // Makes a symlink `link` to `target`; false where the platform (or the
    // account) cannot make one.
    static bool MakeSymlink(const fs::path& target, const fs::path& link) {
        // With the error_code overload a link that cannot be made gives false instead of an
        // exception, and the caller can skip the case or leave out its link part.
        std::error_code error;
        fs::create_symlink(target, link, error);
        return !error;
    }
};

TEST_F(FileOpsTest, StatFileTellsWhatIsThereWithoutOpeningIt) {
    std::string reason;
    WriteBytes(dir_ / "log", "twelve bytes");
    fs::create_directory(dir_ / "sub");
    const struct {
        std::string path;
        bool exists;
        bool regular;
        long long size;
    } cases[] = {
        {At("log"), true, true, 12},
        {At("sub"), true, false, 0},
        {At("missing"), false, false, 0},
        {At("missing/below"), false, false, 0},
        {(dir_ / "sub" / ".." / "log").string(), true, true, 12},
    };
    for (const auto& c : cases) {
        FileStatus status;
        status.exists = !c.exists;  // must be overwritten
        ASSERT_TRUE(OkOrReason(StatFile(c.path, status), reason)) << c.path;
        EXPECT_EQ(status.exists, c.exists) << c.path;
        EXPECT_EQ(status.regular, c.regular) << c.path;
        EXPECT_EQ(status.size, c.size) << c.path;
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
    }
}

TEST_F(FileOpsTest, StatFileFollowsSymlinks) {
    std::string reason;
    WriteBytes(dir_ / "target", "0123456789");
    if (!MakeSymlink(dir_ / "target", dir_ / "link") ||
        !MakeSymlink(dir_ / "gone", dir_ / "dangling")) {
        GTEST_SKIP() << "no symlinks here";
    }
    FileStatus status;
    ASSERT_TRUE(OkOrReason(StatFile(At("link"), status), reason));
    EXPECT_TRUE(status.exists && status.regular);
    EXPECT_EQ(status.size, 10);
    ASSERT_TRUE(OkOrReason(StatFile(At("dangling"), status), reason));
    EXPECT_FALSE(status.exists);
}

TEST_F(FileOpsTest, OpenFileStreamRefusesADirectory) {
    std::string reason;
    fs::create_directory(dir_ / "sub");
    for (const char* mode : {"r", "rb", "w", "wb", "a"}) {
        reason.clear();
        std::FILE* file = OpenFileStream(At("sub"), mode, reason);
        EXPECT_EQ(file, nullptr) << mode;
        IgnoreStatus(CloseFileStream(file));  // null when the test holds
        EXPECT_TRUE(fs::is_directory(dir_ / "sub")) << mode;
    }
}

TEST_F(FileOpsTest, OpenFileStreamOpensRegularFilesInEveryMode) {
    std::string reason;
    WriteBytes(dir_ / "file", "old text\n");
    std::FILE* file = OpenFileStream(At("file"), "a", reason);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(OkOrReason(WriteStreamBytes(file, "more", 4), reason));
    ASSERT_TRUE(OkOrReason(CloseFileStream(file), reason));
    EXPECT_EQ(ReadBytes(dir_ / "file").substr(0, 8), "old text");
    EXPECT_EQ(ReadBytes(dir_ / "file").substr(ReadBytes(dir_ / "file").size() - 4), "more");

    file = OpenFileStream(At("file"), "wb", reason);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(OkOrReason(WriteStreamBytes(file, "new", 3), reason));
    ASSERT_TRUE(OkOrReason(CloseFileStream(file), reason));
    EXPECT_EQ(ReadBytes(dir_ / "file"), "new");

    file = OpenFileStream(At("file"), "rb", reason);
    ASSERT_NE(file, nullptr);
    char read[8] = {};
    std::size_t got = 0;
    EXPECT_TRUE(OkOrReason(ReadStreamBytes(file, read, sizeof read, got), reason));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(read, 3), "new");
    IgnoreStatus(CloseFileStream(file));  // only read

    file = OpenFileStream(At("created"), "w", reason);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(IsOk(CloseFileStream(file)));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "created"));
}

// The two failures write to separate strings, so that each is known to be filled by its own open
// and the two can be compared at the end.
TEST_F(FileOpsTest, AFailedOpenGivesItsReason) {
    std::string missing;
    EXPECT_EQ(OpenFileStream(At("missing"), "rb", missing), nullptr);
    EXPECT_FALSE(missing.empty());
    fs::create_directory(dir_ / "sub");
    std::string directory;
    EXPECT_EQ(OpenFileStream(At("sub"), "rb", directory), nullptr);
    // A directory the platform itself will not open as a file may give the
    // system's reason; what is opened and found wrong is named as such.
    EXPECT_FALSE(directory.empty());
    EXPECT_NE(directory, missing);
}

// A reason is given only by an operation that failed: one that succeeds
// leaves the caller's text as it was, so that a run of steps sharing one
// keeps the reason of the step that failed.
TEST_F(FileOpsTest, ASucceedingOperationLeavesTheReasonAlone) {
    WriteBytes(dir_ / "alpcilat.log", "log\n");
    std::string reason = "earlier";
    FileStatus status;
    EXPECT_TRUE(OkOrReason(StatFile(At("alpcilat.log"), status), reason));
    std::FILE* file = OpenFileStream(At("alpcilat.log"), "ab", reason);
    ASSERT_NE(file, nullptr);
    char none[4];
    std::size_t got = 1;
    EXPECT_TRUE(OkOrReason(ReadStreamBytes(file, none, 0, got), reason));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(OkOrReason(WriteStreamBytes(file, "more\n", 5), reason));
    EXPECT_TRUE(OkOrReason(SyncFileStream(file), reason));
    EXPECT_TRUE(OkOrReason(CloseFileStream(file), reason));
    EXPECT_TRUE(OkOrReason(SyncDirectoryEntry(At("alpcilat.log")), reason));
    EXPECT_TRUE(CopyThroughPlace(At("alpcilat.log"), At("latcheck.log"), reason));
    EXPECT_TRUE(OkOrReason(TruncateFileTo(At("latcheck.log"), 3), reason));
    EXPECT_TRUE(OkOrReason(MoveFileToNewName(At("latcheck.log"), At("moved.log")), reason));
    EXPECT_TRUE(OkOrReason(MoveFileOver(At("moved.log"), At("latcheck.log")), reason));
    EXPECT_TRUE(OkOrReason(RemoveFileIfPresent(At("latcheck.log")), reason));
    EXPECT_TRUE(OkOrReason(RemoveFileIfPresent(At("latcheck.log")), reason));
    EXPECT_EQ(reason, "earlier");
    EXPECT_EQ(ReadBytes(dir_ / "alpcilat.log"), "log\nmore\n");
}

// copy.log has the same bytes as the log and must count as another file, while a hard link has
// another name and must count as the same one.
TEST_F(FileOpsTest, IsSameFileGoesByIdentityNotByName) {
    WriteBytes(dir_ / "alpcilat.log", "log\n");
    WriteBytes(dir_ / "copy.log", "log\n");
    fs::create_directory(dir_ / "run");
    std::error_code error;
    fs::create_hard_link(dir_ / "alpcilat.log", dir_ / "hard.log", error);
    // Links that cannot be made only shorten the list of cases. The cases that spell one path in
    // different ways run on every platform.
    const bool hardLink = !error;
    const bool symlink = MakeSymlink(dir_ / "alpcilat.log", dir_ / "soft.log");
    const std::string log = At("alpcilat.log");
    struct Case {
        std::string other;
        bool same;
    };
    // The directory "run" must be there for "run/.." to lead back to the log on systems that look
    // up each part of a path. It also serves as an existing thing that is not the log.
    std::vector<Case> cases = {
        {log, true},
        {(dir_ / "run" / ".." / "alpcilat.log").string(), true},
        {(dir_ / "." / "alpcilat.log").string(), true},
        {At("copy.log"), false},
        {At("missing.log"), false},
        {At("run"), false},
    };
    if (hardLink) {
        cases.push_back({At("hard.log"), true});
    }
    if (symlink) {
        cases.push_back({At("soft.log"), true});
    }
    // Both orders are asked, so the answer may not depend on which path comes first, even when one
    // of them names nothing.
    for (const Case& c : cases) {
        EXPECT_EQ(IsSameFile(log, c.other), c.same) << c.other;
        EXPECT_EQ(IsSameFile(c.other, log), c.same) << c.other;
    }
    // Two equal strings that name no file are not the same file, so comparing the text of the
    // paths cannot stand in for the question.
    EXPECT_FALSE(IsSameFile(At("missing.log"), At("missing.log")));
}

TEST_F(FileOpsTest, ResolveTreatedPathFollowsALinkToItsLastTarget) {
    fs::create_directories(dir_ / "kit" / "real");
    WriteBytes(dir_ / "kit" / "real" / "pcilatreq.ini", "requirements\n");
    // A path that is no link comes back spelled as it was given, whether or not a file is there.
    EXPECT_EQ(ResolveTreatedPath(At("kit/real/pcilatreq.ini")), At("kit/real/pcilatreq.ini"));
    EXPECT_EQ(ResolveTreatedPath(At("absent.ini")), At("absent.ini"));
    // The chain has two links: pcilatreq.ini leads to kit/middle.ini, which leads to
    // real/pcilatreq.ini. The second target is relative and counts from the directory of its own
    // link, kit; taken from dir_ it would name nothing.
    if (!MakeSymlink(fs::path("real") / "pcilatreq.ini", dir_ / "kit" / "middle.ini") ||
        !MakeSymlink(dir_ / "kit" / "middle.ini", dir_ / "pcilatreq.ini") ||
        !MakeSymlink(dir_ / "nowhere.ini", dir_ / "dangling.ini")) {
        GTEST_SKIP() << "no symlinks here";
    }
    const std::string resolved = ResolveTreatedPath(At("pcilatreq.ini"));
    // Identity is compared rather than spelling, since the resolved path may be written
    // differently. fs::equivalent follows links and would accept kit/middle.ini as well, so the
    // next check is needed to show that the chain was followed to its end.
    EXPECT_TRUE(fs::equivalent(resolved, dir_ / "kit" / "real" / "pcilatreq.ini")) << resolved;
    EXPECT_FALSE(fs::is_symlink(resolved)) << resolved;
    // A link whose target is missing gives back the path of the link itself, not that of
    // nowhere.ini.
    EXPECT_EQ(ResolveTreatedPath(At("dangling.ini")), At("dangling.ini"));
}

// A work file is new, beside its target, under a short name of its own
// whatever the length of the target's name, and leaves the target alone.
TEST_F(FileOpsTest, CreateWorkFileBesideMakesANewFileNextToItsTarget) {
    std::string reason;
    const std::string longName = std::string(240, 'r') + ".ini";
    for (const std::string& name : {std::string("pcilatreq.ini"), longName}) {
        WriteBytes(dir_ / name, "requirements\n");
        std::string work;
        std::FILE* file = nullptr;
        ASSERT_TRUE(OkOrReason(CreateWorkFileBeside(At(name), At(name), "wb", work, file), reason))
            << reason;
        ASSERT_NE(file, nullptr) << reason;
        ASSERT_TRUE(OkOrReason(WriteStreamBytes(file, "new", 3), reason));
        ASSERT_TRUE(OkOrReason(CloseFileStream(file), reason));
        EXPECT_EQ(fs::path(work).parent_path(), dir_) << work;
        EXPECT_LT(fs::path(work).filename().string().size(), 80u) << work;
        EXPECT_EQ(ReadBytes(work), "new");
        EXPECT_EQ(ReadBytes(dir_ / name), "requirements\n");
        std::string second;
        ASSERT_TRUE(
            OkOrReason(CreateWorkFileBeside(At(name), At(name), "wb", second, file), reason))
            << reason;
        ASSERT_NE(file, nullptr) << reason;
        EXPECT_TRUE(IsOk(CloseFileStream(file)));
        EXPECT_NE(second, work) << "two work files share a name";
        fs::remove(work);
        fs::remove(second);
    }
}

TEST_F(FileOpsTest, CreateWorkFileBesideFailsWhereNoFileCanBe) {
    std::string work = "set";
    std::FILE* file = stdout;  // anything but null, which the failure must leave
    const Status made =
        CreateWorkFileBeside(At("no/such/dir.ini"), At("pcilatreq.ini"), "wb", work, file);
    EXPECT_EQ(made.code, kStatusFailed);
    EXPECT_FALSE(made.reason.empty());
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(work.empty());
    EXPECT_TRUE(ListDir(dir_).empty());
}

// A result log named as the latency log itself, under any spelling, is a
// place that holds the log: the programs leave it as it is. A copy made onto
// it all the same reads the whole log before it replaces it.
TEST_F(FileOpsTest, CopyOntoItselfIsSeenAndLeavesTheFileWhole) {
    std::string reason;
    const std::string log = "[PCI Latency Begin]\nA PCI Latency log:\n[PCI Latency End]\nverdict\n";
    WriteBytes(dir_ / "alpcilat.log", log);
    fs::create_directory(dir_ / "run");
    std::error_code error;
    fs::create_hard_link(dir_ / "alpcilat.log", dir_ / "hard.log", error);
    const bool hardLink = !error;
    const bool symlink = MakeSymlink(dir_ / "alpcilat.log", dir_ / "soft.log");
    std::vector<std::string> results = {
        At("alpcilat.log"),
        (dir_ / "." / "alpcilat.log").string(),
        (dir_ / "run" / ".." / "alpcilat.log").string(),
    };
    if (hardLink) {
        results.push_back(At("hard.log"));
    }
    if (symlink) {
        results.push_back(At("soft.log"));
    }
    for (const std::string& result : results) {
        WritePlace place;
        ASSERT_EQ(ResolveWritePlace(result, place, reason), kPlaceResolved) << result;
        EXPECT_TRUE(PlaceIsFileOrItsPlace(place, At("alpcilat.log"))) << result;
        ReleaseWritePlace(place);
    }
    for (const std::string& result : results) {
        EXPECT_TRUE(CopyThroughPlace(At("alpcilat.log"), result, reason)) << result;
        EXPECT_EQ(ReadBytes(dir_ / "alpcilat.log"), log) << result;
        EXPECT_EQ(ReadBytes(result), log) << result;
    }
    std::vector<std::string> expected = {"alpcilat.log", "run"};
    if (hardLink) {
        expected.push_back("hard.log");
    }
    if (symlink) {
        expected.push_back("soft.log");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(dir_), expected) << "a work file was left";
}

TEST_F(FileOpsTest, CopyThroughPlaceReplacesTheResultInOneStep) {
    std::string reason;
    WriteBytes(dir_ / "alpcilat.log", "this run's log\n");
    WriteBytes(dir_ / "latcheck.log", "an older result\n");
    // A file of a harness's own under the name the copy used to write is
    // not the copy's to touch.
    WriteBytes(dir_ / "latcheck.log.tmp", "a harness's own file\n");
    ASSERT_TRUE(CopyThroughPlace(At("alpcilat.log"), At("latcheck.log"), reason)) << reason;
    EXPECT_EQ(ReadBytes(dir_ / "latcheck.log"), "this run's log\n");
    EXPECT_FALSE(IsSameFile(At("alpcilat.log"), At("latcheck.log")));
    EXPECT_EQ(ReadBytes(dir_ / "latcheck.log.tmp"), "a harness's own file\n");
    EXPECT_EQ(ListDir(dir_),
              (std::vector<std::string>{"alpcilat.log", "latcheck.log", "latcheck.log.tmp"}));
    ASSERT_TRUE(CopyThroughPlace(At("alpcilat.log"), At("new.log"), reason));
    EXPECT_EQ(ReadBytes(dir_ / "new.log"), "this run's log\n");
}

TEST_F(FileOpsTest, MoveFileToNewNameNeverReplacesAFile) {
    std::string reason;
    WriteBytes(dir_ / "result", "the new result\n");
    WriteBytes(dir_ / "taken", "a file made there first\n");
    // Something at the name, a file or a folder, stops the move; both stay.
    fs::create_directory(dir_ / "folder");
    for (const char* name : {"taken", "folder"}) {
        reason.clear();
        EXPECT_FALSE(OkOrReason(MoveFileToNewName(At("result"), At(name)), reason)) << name;
        EXPECT_FALSE(reason.empty()) << name;
        EXPECT_EQ(ReadBytes(dir_ / "result"), "the new result\n") << name;
    }
    EXPECT_EQ(ReadBytes(dir_ / "taken"), "a file made there first\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    ASSERT_TRUE(OkOrReason(MoveFileToNewName(At("result"), At("free")), reason)) << reason;
    EXPECT_EQ(ReadBytes(dir_ / "free"), "the new result\n");
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"folder", "free", "taken"}));
}

TEST_F(FileOpsTest, FailedCopyKeepsTheOldResultAndLeavesNoWorkFile) {
    std::string reason;
    WriteBytes(dir_ / "latcheck.log", "an older result\n");
    fs::create_directory(dir_ / "sub");
    const struct {
        const char* what;
        std::string from;
        std::string to;
    } cases[] = {
        {"missing latency log", At("missing.log"), At("latcheck.log")},
        {"latency log that is a directory", At("sub"), At("latcheck.log")},
        {"result log that is a directory", At("latcheck.log"), At("sub")},
        {"empty result log path", At("latcheck.log"), ""},
    };
    for (const auto& c : cases) {
        reason.clear();
        EXPECT_FALSE(CopyThroughPlace(c.from, c.to, reason)) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
        EXPECT_EQ(ReadBytes(dir_ / "latcheck.log"), "an older result\n") << c.what;
        EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"latcheck.log", "sub"})) << c.what;
        EXPECT_TRUE(ListDir(dir_ / "sub").empty()) << c.what;
    }
}

// A step of the file system table that fails with this reason.
Status FailedStep() {
    return StatusOf(kStatusFailed, "Input/output error");
}

TEST_F(FileOpsTest, ACommitFallsWithTheSyncOrTheMoveOfItsWorkFileButNotWithTheDirectorysSync) {
    const struct {
        const char* what;
        void (*fail)(FileSystem& table);
        bool commits;
    } cases[] = {
        {"the work file's sync",
         [](FileSystem& table) {
             table.syncWorkFile = [](const WritePlace&) { return FailedStep(); };
         },
         false},
        {"the move",
         [](FileSystem& table) {
             table.moveWorkFileIn = [](WritePlace&, bool) { return FailedStep(); };
         },
         false},
        {"the directory's sync",
         [](FileSystem& table) {
             table.syncPlaceDirectory = [](const WritePlace&) { return FailedStep(); };
         },
         true},
    };
    for (const auto& c : cases) {
        WriteBytes(dir_ / "latcheck.log", "an older result\n");
        WritePlace place;
        std::string reason;
        ASSERT_EQ(ResolveWritePlace(At("latcheck.log"), place, reason), kPlaceResolved) << reason;
        std::FILE* file = nullptr;
        ASSERT_TRUE(OkOrReason(PrepareWorkFile(place, "", "wb", file), reason)) << reason;
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(IsOk(WriteStreamBytes(file, "the new result\n", 15)));
        ASSERT_TRUE(IsOk(CloseFileStream(file)));
        FileSystem failing = InstalledFileSystem();
        c.fail(failing);
        const FileSystem* before = InstallFileSystem(&failing);
        const Status committed = CommitWorkFile(place, true);
        InstallFileSystem(before);
        ReleaseWritePlace(place);
        EXPECT_EQ(IsOk(committed), c.commits) << c.what;
        EXPECT_EQ(committed.code, c.commits ? kStatusOk : kStatusFailed) << c.what;
        EXPECT_EQ(committed.reason, c.commits ? "" : "Input/output error") << c.what;
        EXPECT_EQ(ReadBytes(dir_ / "latcheck.log"),
                  c.commits ? "the new result\n" : "an older result\n")
            << c.what;
        EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"latcheck.log"}) << c.what;
    }
}

TEST_F(FileOpsTest, CopyOverASymlinkedResultReplacesItsTargetAndKeepsTheLink) {
    std::string reason;
    fs::create_directory(dir_ / "results");
    WriteBytes(dir_ / "alpcilat.log", "this run's log\n");
    WriteBytes(dir_ / "results" / "device1.log", "an older result\n");
    if (!MakeSymlink(dir_ / "results" / "device1.log", dir_ / "latcheck.log")) {
        GTEST_SKIP() << "no symlinks here";
    }
    ASSERT_TRUE(CopyThroughPlace(At("alpcilat.log"), At("latcheck.log"), reason)) << reason;
    EXPECT_TRUE(fs::is_symlink(dir_ / "latcheck.log"));
    EXPECT_EQ(ReadBytes(dir_ / "results" / "device1.log"), "this run's log\n");
    EXPECT_EQ(ListDir(dir_ / "results"), (std::vector<std::string>{"device1.log"}));
}

}  // namespace

// Two names are one file only when the system tells both identities and
// they agree on the volume and the number there: file numbers repeat from
// one device to the next, so that a result log on another disk with the
// kit's inode number is not the kit.
TEST(FileIdentityTest, OneFileIsOneVolumeAndOneNumberThere) {
    const struct {
        const char* name;
        FileIdentity a;
        FileIdentity b;
        bool same;
    } cases[] = {
        {"one volume, one number", {true, 7, 42}, {true, 7, 42}, true},
        {"one number on two volumes", {true, 7, 42}, {true, 8, 42}, false},
        {"two numbers on one volume", {true, 7, 42}, {true, 7, 43}, false},
        {"the first not told", {false, 7, 42}, {true, 7, 42}, false},
        {"the second not told", {true, 7, 42}, {false, 7, 42}, false},
        {"neither told, both all zero", {}, {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSameIdentity(c.a, c.b), c.same) << c.name;
        EXPECT_EQ(IsSameIdentity(c.b, c.a), c.same) << c.name << ", the other way round";
    }
}
