// The files in memory behind the file operations: each case is run once on
// the disk and once in memory, and must leave the same record of what the
// operations answered and what the files held. Run only where the build can
// serve files from memory.
#include "tests/support/memory_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/file_ops.h"
#include "tests/support/file_fault.h"
#include "tests/support/place_copy.h"
#include "tests/support/scratch_test.h"

namespace {

namespace fs = std::filesystem;

// The whole content of `path` read through the file operations, or
// The number of bytes one read of up to `size` from `file` (none for null)
// gives; a failed read shows as a short count, as the answers compared
// here are counts.
std::size_t BytesRead(std::FILE* file, void* data, std::size_t size) {
    std::size_t got = 0;
    if (file != nullptr) {
        IgnoreStatus(ReadStreamBytes(file, data, size, got));
    }
    return got;
}

// "<missing: reason>" when it cannot be opened.
std::string ReadBack(const std::string& path) {
    std::string reason;
    std::FILE* file = OpenFileStream(path, "rb", reason);
    if (file == nullptr) {
        return "<missing: " + reason + ">";
    }
    std::string bytes;
    char block[7];  // small, so that reads cross the stream's buffer in steps
    std::size_t got = 0;
    while ((got = BytesRead(file, block, sizeof block)) > 0) {
        bytes.append(block, got);
    }
    const bool failed = StreamHasError(file);
    IgnoreStatus(CloseFileStream(file));  // only read
    return failed ? "<read failed>" : bytes;
}

// Writes `bytes` to `path` opened with `mode`; "ok" or the reason it failed.
std::string WriteWith(const std::string& path, const char* mode, const std::string& bytes) {
    std::string reason;
    std::FILE* file = OpenFileStream(path, mode, reason);
    if (file == nullptr) {
        return "open: " + reason;
    }
    const bool written = OkOrReason(WriteStreamBytes(file, bytes.data(), bytes.size()), reason);
    const bool closed = OkOrReason(CloseFileStream(file), reason);
    return written && closed ? "ok" : reason;
}

// What StatFile says of `path`, as one word.
std::string Stat(const std::string& path) {
    FileStatus status;
    std::string reason;
    if (!OkOrReason(StatFile(path, status), reason)) {
        return "untold: " + reason;
    }
    return !status.exists
               ? "none"
               : std::string(status.regular ? "file " : "other ") + std::to_string(status.size);
}

// A step's answer and the reason it gave, as a word.
std::string Answer(bool done, const std::string& reason) {
    // The reason is left out on success, because a shared string may still hold the text of an
    // earlier step that failed.
    return done ? "true" : "false: " + reason;
}

std::string Answer(const Status& status) {
    return Answer(IsOk(status), status.reason);
}

// Appends one answer and its separator to `record`. Each answer is its own
// statement, so that the steps run in the order they are written.
void Add(std::string& record, const std::string& answer) {
    record += answer;
    record += ';';
}

// One case: the operations made on files in the directory `dir` (a path
// ending in "/"), with what they answered appended to `record`.
using Scenario = void (*)(const std::string& dir, std::string& record);

void CreateWriteReadBack(const std::string& d, std::string& r) {
    // The length is given because the text holds a zero byte: 6 bytes up to the line feed, 5 for
    // "byte ", the zero, then 6 more make 18. Without it the string would stop after 11 bytes.
    Add(r, WriteWith(d + "a", "wb", std::string("line\r\nbyte \0 zero\n", 18)));
    Add(r, ReadBack(d + "a"));
    Add(r, Stat(d + "a"));
    // Text mode changes no byte here.
    Add(r, WriteWith(d + "t", "w", "one\ntwo\n"));
    Add(r, ReadBack(d + "t"));
    // The file is there, so opening it with "rb" can succeed and it is the write that has to be
    // refused. The next read shows whether its bytes were left alone.
    Add(r, WriteWith(d + "a", "rb", "x"));
    Add(r, ReadBack(d + "a"));
}

void WriteModeEmptiesAndAppendAdds(const std::string& d, std::string& r) {
    Add(r, WriteWith(d + "w", "wb", "a long first text"));
    Add(r, WriteWith(d + "w", "wb", "short"));
    Add(r, ReadBack(d + "w"));
    Add(r, WriteWith(d + "log", "a", "first"));
    Add(r, Stat(d + "log"));
    Add(r, WriteWith(d + "log", "a", "+second"));
    Add(r, ReadBack(d + "log"));
    // An append goes to the end even after a seek back.
    std::string reason;
    std::FILE* file = OpenFileStream(d + "log", "a", reason);
    Add(r, Answer(file != nullptr, reason));
    if (file != nullptr) {
        std::fseek(file, 0, SEEK_SET);
        const bool written = OkOrReason(WriteStreamBytes(file, "!", 1), reason);
        Add(r, Answer(OkOrReason(CloseFileStream(file), reason) && written, reason));
    }
    Add(r, ReadBack(d + "log"));
}

void MissingFile(const std::string& d, std::string& r) {
    Add(r, Stat(d + "gone"));
    Add(r, ReadBack(d + "gone"));
    Add(r, std::to_string(FileExists(d + "gone")));
    Add(r, std::to_string(IsSameFile(d + "gone", d + "gone")));
    std::string reason;
    Add(r, Answer(MoveFileOver(d + "gone", d + "b")));
    Add(r, Answer(MoveFileToNewName(d + "gone", d + "b")));
    Add(r, Answer(CopyThroughPlace(d + "gone", d + "b", reason), reason));
    Add(r, Answer(TruncateFileTo(d + "gone", 0)));
    Add(r, Answer(RemoveFileIfPresent(d + "gone")));
    Add(r, Stat(d + "b"));
}

void WorkFilesAreExclusive(const std::string& d, std::string& r) {
    Add(r, WriteWith(d + "target", "wb", "old"));
    std::string first;
    std::string second;
    std::string reason;
    std::FILE* one = nullptr;
    const bool madeOne =
        OkOrReason(CreateWorkFileBeside(d + "target", d + "target", "wb", first, one), reason);
    std::FILE* two = nullptr;
    const bool madeTwo =
        OkOrReason(CreateWorkFileBeside(d + "target", d + "target", "wb", second, two), reason);
    Add(r, Answer(madeOne && madeTwo && one != nullptr && two != nullptr, reason));
    Add(r, std::to_string(first != second));
    Add(r, std::to_string(first.rfind(d, 0) == 0));
    Add(r, std::to_string(IsSameFile(first, second)));
    Add(r, Stat(first));
    Add(r, Answer(WriteStreamBytes(one, "first", 5)));
    Add(r, Answer(WriteStreamBytes(two, "second", 6)));
    Add(r, Answer(SyncFileStream(one)));
    Add(r, Answer(SyncDirectoryEntry(first)));
    Add(r, Answer(CloseFileStream(one)));
    Add(r, Answer(CloseFileStream(two)));
    Add(r, ReadBack(first));
    Add(r, ReadBack(second));
    Add(r, ReadBack(d + "target"));
    std::vector<LeftWorkFile> left;
    Add(r, std::to_string(RemoveStaleWorkFiles(d + "target", left)));
    Add(r, std::to_string(left.size()));
    Add(r, Answer(MoveFileOver(first, d + "target")));
    Add(r, ReadBack(d + "target"));
    Add(r, Stat(first));
    Add(r, Answer(RemoveFileIfPresent(second)));
    Add(r, Stat(second));
}

void MovesReplaceOrRefuse(const std::string& d, std::string& r) {
    Add(r, WriteWith(d + "a", "wb", "A"));
    Add(r, WriteWith(d + "b", "wb", "B"));
    Add(r, WriteWith(d + "c", "wb", "C"));
    std::string reason;
    Add(r, Answer(MoveFileOver(d + "a", d + "b")));
    Add(r, Stat(d + "a"));
    Add(r, ReadBack(d + "b"));
    Add(r, Answer(MoveFileToNewName(d + "c", d + "b")));
    Add(r, ReadBack(d + "b"));
    Add(r, ReadBack(d + "c"));
    Add(r, Answer(MoveFileToNewName(d + "c", d + "new")));
    Add(r, Stat(d + "c"));
    Add(r, ReadBack(d + "new"));
    // A stream keeps the file it opened through a rename over another.
    std::FILE* file = OpenFileStream(d + "new", "rb", reason);
    Add(r, Answer(file != nullptr, reason));
    Add(r, Answer(MoveFileOver(d + "new", d + "b")));
    char byte = 0;
    Add(r, std::to_string(BytesRead(file, &byte, 1)));
    Add(r, std::string(1, byte));
    Add(r, Answer(CloseFileStream(file)));
    Add(r, ReadBack(d + "b"));
}

void CopyTruncateRemove(const std::string& d, std::string& r) {
    Add(r, WriteWith(d + "from", "wb", "0123456789"));
    Add(r, WriteWith(d + "to", "wb", "old"));
    std::string reason;
    Add(r, Answer(CopyThroughPlace(d + "from", d + "to", reason), reason));
    Add(r, ReadBack(d + "to"));
    Add(r, std::to_string(IsSameFile(d + "from", d + "to")));
    Add(r, std::to_string(IsSameFile(d + "from", d + "./from")));
    Add(r, Answer(CopyThroughPlace(d + "from", d + "from", reason), reason));
    Add(r, ReadBack(d + "from"));
    Add(r, Answer(TruncateFileTo(d + "to", 4)));
    Add(r, ReadBack(d + "to"));
    Add(r, Answer(TruncateFileTo(d + "to", 0)));
    Add(r, Stat(d + "to"));
    Add(r, Answer(RemoveFileIfPresent(d + "to")));
    Add(r, Stat(d + "to"));
    Add(r, Answer(RemoveFileIfPresent(d + "to")));
    // A read can seek, as the line reader does.
    std::FILE* file = OpenFileStream(d + "from", "rb", reason);
    Add(r, Answer(file != nullptr, reason));
    if (file != nullptr) {
        char tail[4] = {};
        Add(r, std::to_string(std::fseek(file, 7, SEEK_SET)));
        Add(r, std::to_string(BytesRead(file, tail, sizeof tail)));
        Add(r, std::string(tail, 3));
        Add(r, std::to_string(std::ftell(file)));
        IgnoreStatus(CloseFileStream(file));  // only read
    }
}

// A copy written as its source is read: the bytes read written into the work
// file, then the rest of the source from there, only while the source is the
// file read and no shorter.
void CopyWrittenWhileRead(const std::string& d, std::string& r) {
    Add(r, WriteWith(d + "log", "wb", "0123456789"));
    std::string reason;
    std::FILE* source = OpenFileStream(d + "log", "rb", reason);
    Add(r, Answer(source != nullptr, reason));
    const FileIdentity read = source != nullptr ? StreamIdentity(source) : FileIdentity{};
    Add(r, std::to_string(read.known));
    char head[4] = {};
    Add(r, std::to_string(BytesRead(source, head, 4)));
    IgnoreStatus(CloseFileStream(source));  // only read
    WritePlace place;
    Add(r, std::to_string(ResolveWritePlace(d + "copy", place, reason)));
    std::FILE* work = nullptr;
    Add(r, Answer(OkOrReason(PrepareWorkFile(place, "", "wb", work), reason) &&
                      OkOrReason(CloseFileStream(work), reason),
                  reason));
    Add(r, Answer(WriteIntoWorkFile(place, head, sizeof head)));
    Add(r, WriteWith(d + "log", "ab", "AB"));
    bool changed = true;
    Add(r, Answer(CopyTailIntoWorkFile(d + "log", read, 4, place, changed)));
    Add(r, std::to_string(changed));
    Add(r, Answer(CommitWorkFile(place, true)));
    Add(r, ReadBack(d + "copy"));
    // Another file at the source's name, and a source shorter than the bytes
    // written, are refused.
    Add(r, Answer(OkOrReason(PrepareWorkFile(place, "", "wb", work), reason) &&
                      OkOrReason(CloseFileStream(work), reason),
                  reason));
    Add(r, WriteWith(d + "other", "wb", "0123456789ABCDEF"));
    Add(r, Answer(MoveFileOver(d + "other", d + "log")));
    Add(r, Answer(CopyTailIntoWorkFile(d + "log", read, 4, place, changed)));
    Add(r, std::to_string(changed));
    source = OpenFileStream(d + "log", "rb", reason);
    const FileIdentity now = source != nullptr ? StreamIdentity(source) : FileIdentity{};
    IgnoreStatus(CloseFileStream(source));  // only read
    Add(r, std::to_string(IsSameIdentity(now, read)));
    Add(r, Answer(CopyTailIntoWorkFile(d + "log", now, 40, place, changed)));
    Add(r, std::to_string(changed));
    ReleaseWritePlace(place);
    Add(r, ReadBack(d + "copy"));
}

class MemoryFilesTest : public ScratchDirTest {
protected:
    void TearDown() override {
        // Serving from memory is a switch for the whole process, and a failed ASSERT leaves a test
        // before its own switch-off. Turning it off here keeps it from reaching the next test, and
        // comes before the base class cleans up.
        ServeFilesFromMemory(false);
        ScratchDirTest::TearDown();
    }
};

TEST_F(MemoryFilesTest, EachCaseAnswersInMemoryAsOnDisk) {
    if (!MemoryFilesAvailable()) {
        GTEST_SKIP() << "no files in memory in this build";
    }
    const struct {
        const char* name;
        Scenario run;
    } cases[] = {
        {"create, write, read back", CreateWriteReadBack},
        {"w empties, a appends", WriteModeEmptiesAndAppendAdds},
        {"a missing file", MissingFile},
        {"work files made exclusively", WorkFilesAreExclusive},
        {"moves replace or refuse", MovesReplaceOrRefuse},
        {"copy, truncate, remove", CopyTruncateRemove},
        {"a copy written while its source is read", CopyWrittenWhileRead},
    };
    for (const auto& c : cases) {
        const std::string dir = At(std::string("case") + std::to_string(&c - cases)) + "/";
        fs::create_directory(dir);
        std::string onDisk;
        c.run(dir, onDisk);
        ASSERT_TRUE(ServeFilesFromMemory(true));
        std::string inMemory;
        c.run(dir, inMemory);
        ServeFilesFromMemory(false);
        EXPECT_EQ(inMemory, onDisk) << c.name;
    }
}

TEST_F(MemoryFilesTest, ServedFilesNeverReachTheDiskAndGoWhenSwitchedOff) {
    if (!MemoryFilesAvailable()) {
        GTEST_SKIP() << "no files in memory in this build";
    }
    ASSERT_TRUE(ServeFilesFromMemory(true));
    EXPECT_EQ(WriteWith(At("kept"), "wb", "bytes"), "ok");
    std::string work;
    std::string reason;
    std::FILE* file = nullptr;
    ASSERT_TRUE(OkOrReason(CreateWorkFileBeside(At("kept"), At("kept"), "wb", work, file), reason))
        << reason;
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_TRUE(IsOk(CloseFileStream(file)));
    std::string held;
    EXPECT_TRUE(GetMemoryFile(At("./kept"), held));
    EXPECT_EQ(held, "bytes");
    EXPECT_EQ(MemoryFileNames().size(), 2u);
    EXPECT_TRUE(fs::is_empty(dir_));
    ServeFilesFromMemory(false);
    EXPECT_FALSE(FileExists(At("kept")));
    EXPECT_TRUE(MemoryFileNames().empty());
    // Off, the operations are the disk's again.
    EXPECT_EQ(WriteWith(At("kept"), "wb", "disk"), "ok");
    EXPECT_TRUE(fs::exists(dir_ / "kept"));
}

TEST_F(MemoryFilesTest, TheArmedFaultStillFailsItsOperationInMemory) {
    if (!MemoryFilesAvailable()) {
        GTEST_SKIP() << "no files in memory in this build";
    }
    ASSERT_TRUE(ServeFilesFromMemory(true));
    PutMemoryFile(At("a"), "A");
    ArmFileFault(2, false);
    std::string reason;
    std::FILE* file = OpenFileStream(At("made"), "wb", reason);
    ASSERT_NE(file, nullptr) << reason;
    EXPECT_FALSE(OkOrReason(CloseFileStream(file), reason));
    EXPECT_EQ(reason, std::strerror(EIO));
    EXPECT_EQ(FaultedOperation(), kCloseOperation);
    EXPECT_EQ(FileOperationCount(), 2);
    ArmFileFault(1, false);
    EXPECT_FALSE(OkOrReason(MoveFileOver(At("a"), At("b")), reason));
    EXPECT_EQ(FaultedOperation(), kMoveOperation);
    ArmFileFault(0, false);
    EXPECT_EQ(ReadBack(At("a")), "A");
    EXPECT_FALSE(FileExists(At("b")));
}

TEST_F(MemoryFilesTest, StaleWorkFilesOfOtherProcessesAreRemoved) {
    if (!MemoryFilesAvailable()) {
        GTEST_SKIP() << "no files in memory in this build";
    }
    ASSERT_TRUE(ServeFilesFromMemory(true));
    const std::string target = At("target");
    std::string own;
    std::string reason;
    std::FILE* file = nullptr;
    EXPECT_TRUE(OkOrReason(CreateWorkFileBeside(target, target, "wb", own, file), reason));
    EXPECT_TRUE(IsOk(CloseFileStream(file)));
    // The same name with another process number: one a killed run left.
    std::string stale = own;
    const std::size_t dash = stale.rfind('-');
    const std::size_t dot = stale.rfind('.', dash);
    stale.replace(dot + 1, dash - dot - 1, "999999");
    PutMemoryFile(stale, "left");
    PutMemoryFile(At("other.tmp"), "not a work file");
    std::vector<LeftWorkFile> left;
    EXPECT_EQ(RemoveStaleWorkFiles(target, left), 1);
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(FileExists(own));
    EXPECT_FALSE(FileExists(stale));
    EXPECT_TRUE(FileExists(At("other.tmp")));
}

}  // namespace
