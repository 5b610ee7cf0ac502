// The result log written from the bytes the scan reads: the check's steps
// taken as the driver takes them, with the latency log changed between the
// scan and the verdict as another writer would change it, and the writes of
// the copy made to fail. Whatever happens, the result log is the latency log
// after the check, byte for byte, or (without a verdict) as it was; the
// journal of the fault seam tells whether the copy was the streamed one or
// the whole copy it falls back to.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "run/check_steps.h"
#include "run/result_log.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"
#include "tests/support/file_fault.h"

#ifndef _WIN32
#include <new>

#include "platform/file_descriptors_posix.h"
#include "run/run_driver.h"
#endif

namespace {

namespace fs = std::filesystem;

using ResultLogCopyTest = CheckTest;

// A log of many blocks, longer than several reader blocks of the size the
// cases read with, so that the copy is written in many pieces.
std::string LongLog() {
    std::string log;
    for (int run = 0; log.size() < 40 * 1024; ++run) {
        log += LabBlock("Bus master idle", run % 7 == 3);
    }
    return log;
}

// The reader's block in these cases: small, so that the log crosses many.
constexpr std::size_t kSmallBlock = 4096;

// What happens to the latency log between the scan and the verdict.
enum LogChange { kUnchanged, kGrown, kShrunk, kReplaced };

struct CopyCase {
    const char* name;
    std::string log;  // the latency log before the check
    LogChange change = kUnchanged;
    bool notRun = false;   // the check ends with the tests not run
    bool scans = true;     // the scan reads the whole log (no refusal)
    bool streamed = true;  // the copy is the streamed one, not the whole copy
};

// Changes the latency log as `change` says, as another writer would.
void ChangeLog(LogChange change) {
    const std::string log = ReadBytes(kLatencyLogName);
    switch (change) {
        case kUnchanged:
            return;
        case kGrown:
            WriteBytes(kLatencyLogName, log + TextLines("a line another writer added\n"));
            return;
        case kShrunk:
            WriteBytes(kLatencyLogName, log.substr(0, log.size() / 2));
            return;
        case kReplaced:
            // Longer than the log read and different from its first byte on:
            // only the file's identity tells it from a grown log.
            WriteBytes("replacement", TextLines("another log\n") + log + log);
            fs::rename("replacement", kLatencyLogName);
            return;
    }
}

// Whether the journal holds a whole copy into a work file (the fallback),
// and how many writes into the result log's work file it holds.
struct JournalSeen {
    bool wholeCopy = false;
    int workWrites = 0;
};

JournalSeen LookAtJournal() {
    JournalSeen seen;
    const std::string log = fs::absolute(kLatencyLogName).lexically_normal().generic_string();
    for (const JournalRecord& record : FileJournal()) {
        const std::string path = fs::absolute(record.path).lexically_normal().generic_string();
        seen.wholeCopy = seen.wholeCopy || record.kind == kJournalCopy;
        if (record.kind == kJournalWrite && path != log &&
            fs::path(record.path).filename().string().find("latcheck.log") != std::string::npos) {
            ++seen.workWrites;
        }
    }
    return seen;
}

// Takes the check's steps after the requirements, as the driver does, with
// `change` made to the log between the scan and the verdict. Returns whether
// the copy was prepared to stream.
bool RunSteps(const CopyCase& c, const std::function<void()>& afterPrepare = {}) {
    ResetRunState();
    runState.resultLogPath = "latcheck.log";
    runState.requirementsPath = "../pcilatreq.ini";
    ResultLogCopy copy;
    PrepareResultLogCopy(copy);
    const bool streaming = copy.streaming;
    if (afterPrepare) {
        afterPrepare();
    }
    const bool scanned = LatencyLogScanned(kSmallBlock, kWholeBlocksWherePaying, nullptr,
                                           copy.streaming ? &copy.scan : nullptr);
    EXPECT_EQ(scanned, c.scans) << c.name;
    ChangeLog(c.change);
    if (scanned && c.notRun) {
        runState.testsNotRun = true;
    } else if (scanned) {
        AppendOutcome(TextLines("\nPASSED"));
    }
    WriteResultLog(&copy);
    return streaming;
}

const std::string kOldResult = "the result of an earlier check\n";

std::vector<CopyCase> Cases() {
    const std::string log = LongLog();
    return {
        {.name = "an unchanged log", .log = log},
        {.name = "a log grown before the verdict", .log = log, .change = kGrown},
        {.name = "a log shrunk before the verdict",
         .log = log,
         .change = kShrunk,
         .streamed = false},
        {.name = "a log replaced before the verdict",
         .log = log,
         .change = kReplaced,
         .streamed = false},
        // The FAIL note and the bytes the scan never read come from the
        // offset where it stopped.
        {.name = "a refusal in the middle of the scan",
         .log = log + "[PCI Latency Begin]\nno name line here\n" + log,
         .scans = false},
        {.name = "tests not run", .log = log, .notRun = true},
        // The mark is in the copy though the scan passes over it.
        {.name = "a byte-order mark at the start", .log = "\xEF\xBB\xBF" + log},
        {.name = "an empty log", .log = ""},
    };
}

// The checks of a case's end; `scratch` holds every file of the case.
void ExpectCopied(const CopyCase& c, const std::string& where, bool streamed,
                  const fs::path& scratch) {
    const JournalSeen seen = LookAtJournal();
    if (c.notRun) {
        EXPECT_EQ(ReadBytes("latcheck.log"), kOldResult) << where;
        EXPECT_EQ(seen.wholeCopy, false) << where;
    } else {
        EXPECT_EQ(ReadBytes("latcheck.log"), ReadBytes(kLatencyLogName)) << where;
        EXPECT_EQ(seen.wholeCopy, !streamed) << where;
    }
    if (streamed && c.log.size() > 2 * kSmallBlock) {
        EXPECT_GT(seen.workWrites, 2) << where << ": the copy was not written as the log was read";
    }
    EXPECT_TRUE(LeftoverWorkFiles(scratch).empty()) << where << ": a work file was left";
}

TEST_F(ResultLogCopyTest, TheResultLogIsTheLatencyLogAfterTheCheck) {
#ifndef _WIN32
    // Unnamed work files where the system makes them, and named ones as
    // where it does not.
    const std::vector<bool> unnamedKinds = {true, false};
#else
    const std::vector<bool> unnamedKinds = {false};
#endif
    for (const bool unnamed : unnamedKinds) {
#ifndef _WIN32
        UseUnnamedWorkFiles(unnamed);
#endif
        for (const CopyCase& c : Cases()) {
            const std::string where = std::string(c.name) + (unnamed ? "" : ", named work file");
            WriteBytes(kLatencyLogName, c.log);
            WriteBytes("latcheck.log", kOldResult);
            ArmFileFault(0, false);
            ArmFileJournal(true);
            std::function<void()> namedWhileScanning;
            if (!unnamed) {
                // A work file with a name is there for the whole scan.
                namedWhileScanning = [&where, this] {
                    EXPECT_EQ(LeftoverWorkFiles(scratch_).size(), 1u) << where;
                };
            }
            EXPECT_TRUE(RunSteps(c, namedWhileScanning)) << where;
            ArmFileJournal(false);
            ExpectCopied(c, where, c.streamed, scratch_);
        }
    }
#ifndef _WIN32
    UseUnnamedWorkFiles(true);
#endif
}

// Where the result log is the latency log itself, or something stands in the
// way before the scan, nothing is streamed and the end is as ever.
TEST_F(ResultLogCopyTest, NoCopyIsStreamedWhereNoneCanBeMade) {
    const CopyCase c{.name = "the latency log as the result log", .log = LongLog()};
    WriteBytes(kLatencyLogName, c.log);
    ResetRunState();
    runState.resultLogPath = kLatencyLogName;
    ResultLogCopy copy;
    PrepareResultLogCopy(copy);
    EXPECT_FALSE(copy.streaming);
    EXPECT_TRUE(IsOk(ReplaceResultLog(copy)));
    EXPECT_EQ(ReadBytes(kLatencyLogName), c.log);

    fs::create_directory("a directory");
    runState.resultLogPath = "a directory";
    PrepareResultLogCopy(copy);
    EXPECT_FALSE(copy.streaming);
    EXPECT_EQ(ReplaceResultLog(copy).code, kStatusFailed);
    EXPECT_TRUE(LeftoverWorkFiles(scratch_).empty());
}

// A new operation of the copy that fails (the write of a block, short or
// not; the copy of the tail) makes the check fall back to the whole copy,
// which still gives the latency log byte for byte.
TEST_F(ResultLogCopyTest, AFailedStepOfTheCopyFallsBackToTheWholeCopy) {
    const CopyCase c{.name = "a failing step", .log = LongLog()};
    // The seam's numbers of the copy's operations, from a run without faults.
    WriteBytes(kLatencyLogName, c.log);
    WriteBytes("latcheck.log", kOldResult);
    ArmFileFault(0, false);
    ArmFileJournal(true);
    RunSteps(c);
    ArmFileJournal(false);
    long firstWrite = 0;
    long lastWrite = 0;
    for (const JournalRecord& record : FileJournal()) {
        if (record.kind == kJournalWrite &&
            fs::path(record.path).filename().string().find("latcheck.log") != std::string::npos) {
            firstWrite = firstWrite == 0 ? record.operation : firstWrite;
            lastWrite = record.operation;
        }
    }
    ASSERT_NE(firstWrite, 0);
    ASSERT_GT(lastWrite, firstWrite);
    struct Fault {
        const char* name;
        long at;
        bool shortWrite;
        FileOperation kind;
    };
    // The last write into the work file is the tail's.
    const Fault faults[] = {
        {"the first block's write", firstWrite, false, kWriteOperation},
        {"the first block's write, cut short", firstWrite, true, kWriteOperation},
        {"a later block's write, cut short", firstWrite + 2, true, kWriteOperation},
        {"the tail's copy", lastWrite, false, kCopyOperation},
    };
    for (const Fault& fault : faults) {
        WriteBytes(kLatencyLogName, c.log);
        WriteBytes("latcheck.log", kOldResult);
        ArmFileFault(fault.at, fault.shortWrite);
        ArmFileJournal(true);
        RunSteps(c);
        ArmFileJournal(false);
        EXPECT_EQ(FaultedOperation(), fault.kind) << fault.name;
        ArmFileFault(0, false);
        ExpectCopied(c, fault.name, false, scratch_);
    }
}

// A log whose identity cannot be told while it is read is copied whole: the
// tail could come from another file.
TEST_F(ResultLogCopyTest, AnUnknownIdentityFallsBackToTheWholeCopy) {
    const CopyCase c{.name = "no identity", .log = LongLog()};
    WriteBytes(kLatencyLogName, c.log);
    WriteBytes("latcheck.log", kOldResult);
    ArmFileFault(0, false);
    ArmFileJournal(true);
    FileSystem blind = InstalledFileSystem();
    blind.statStream = [](std::FILE*, PlatformFileStatus&) {
        return StatusOf(kStatusFailed, "cannot tell");
    };
    const FileSystem* before = InstallFileSystem(&blind);
    RunSteps(c);
    InstallFileSystem(before);
    ArmFileJournal(false);
    ExpectCopied(c, c.name, false, scratch_);
}

// Where the work file can share the log's blocks, nothing is streamed: the
// whole copy at the end is the one made. (No file system here shares
// blocks; a table stands in for one that does.)
TEST_F(ResultLogCopyTest, AFileSystemThatSharesBlocksMakesTheWholeCopy) {
    const CopyCase c{.name = "blocks shared", .log = LongLog()};
    WriteBytes(kLatencyLogName, c.log);
    WriteBytes("latcheck.log", kOldResult);
    ArmFileFault(0, false);
    ArmFileJournal(true);
    FileSystem sharing = InstalledFileSystem();
    sharing.cloneIntoWorkFileIn = [](const std::string&, WritePlace&) { return true; };
    const FileSystem* before = InstallFileSystem(&sharing);
    EXPECT_FALSE(RunSteps(c));
    InstallFileSystem(before);
    ArmFileJournal(false);
    ExpectCopied(c, c.name, false, scratch_);
}

#ifndef _WIN32
// Prepares the result log's named work file as a check does before its scan,
// then runs out of memory as a check in its scan would; never returns.
void RunOutOfMemoryWithTheCopyPrepared() {
    UseUnnamedWorkFiles(false);
    char name[] = "latcheck";
    char* argv[] = {name, nullptr};
    GuardAgainstWantOfMemory(1, argv);
    ResetRunState();
    runState.checkAsked = true;
    runState.resultLogPath = "latcheck.log";
    ResultLogCopy copy;
    PrepareResultLogCopy(copy);
    if (copy.streaming && LeftoverWorkFiles(fs::current_path().parent_path()).size() == 1) {
        std::get_new_handler()();
    }
    // The work file was not made as the case needs it.
    std::_Exit(3);
}

// A check that ends for want of memory during the scan leaves no named work
// file behind: the process ends without a destructor.
TEST_F(ResultLogCopyTest, ACheckOutOfMemoryLeavesNoNamedWorkFile) {
    WriteBytes(kLatencyLogName, LongLog());
    WriteBytes("latcheck.log", kOldResult);
    EXPECT_EXIT(RunOutOfMemoryWithTheCopyPrepared(), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(LeftoverWorkFiles(scratch_).empty());
    EXPECT_EQ(ReadBytes("latcheck.log"), kOldResult);
}
#endif

}  // namespace
