// The state every stage of a check shares: the run settings and flags, the
// table of required tests with their counts, the fixed texts of the verdict
// and the notice, and the two reports more than one stage makes.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "platform/status_window.h"

// The latency log: always this file in the current directory.
inline constexpr char kLatencyLogName[] = "alpcilat.log";
// The result log when no option names one.
inline constexpr char kDefaultResultLogName[] = "latcheck.log";
// The requirements file, looked for in the parent of the current directory
// when no option names one.
inline constexpr char kDefaultRequirementsName[] = "pcilatreq.ini";

inline constexpr char kFailText[] =
    "The PCI Latency testing has resulted in a FAIL for this system/device";
inline constexpr char kPassText[] = "This system/device has PASSED the PCI Latency testing";
inline constexpr char kNotRunCaption[] = "Tests Not Run";
inline constexpr char kNotRunBody[] =
    "All required test runs must be completed before\nthis test can complete successfully";

// A message of the sealed-file code met by the check, as the code worded it
// (with its line end when it has one), said `times` times in a row, and
// where it was met among the diagnostics lines: after the first `at` of them.
struct CodecMessage {
    std::string text;
    long times = 1;
    std::size_t at = 0;
};

// The settings of one run and the flags the stages raise.
struct RunState {
    std::string requirementsPath;
    std::string resultLogPath;
    int returnNumber = 0;
    // The return number option's value is not a whole number ("abc", or
    // nothing): the check refuses it rather than judge section 0. Set only
    // where the command line is one text (Windows); POSIX refuses it with the
    // usage before any check.
    bool returnNumberRefused = false;
    std::string returnNumberText;  // that value, as written
    // -j: where the JUnit report of the check goes; empty for none.
    std::string reportPath;
    bool reportAsked = false;  // -j was given (its value may be empty)
    // Why the check could not judge (a refused return number, a refused
    // requirements file, a log block without a name line), as the FAIL
    // diagnostics line gives it without "FAIL: "; empty when it judged.
    std::string refusal;
    // Some required runs are missing, or the latency log could not be read:
    // the check ends without a verdict and the result log is left alone.
    bool testsNotRun = false;
    // Why no test could be judged at all when the tests were not run (the
    // latency log could not be read); empty when the counts were made.
    std::string notRunReason;
    // The verdict stage wrote the PASSED line.
    bool passed = false;
    // A file the check must write (an append to the latency log, the result
    // log) could not be written: the files do not hold the whole outcome, so
    // the diagnostics are sent even after a PASS.
    bool writeFailed = false;
    // --verbose: the diagnostics also list every test with its counts, and
    // are sent after a PASS too.
    bool verbose = false;
    // --dry-run: the check judges without changing any file and prints what
    // it would write.
    bool dryRun = false;
    // --exit-status: a check ends with the status a dry run gives its
    // outcome, instead of 0.
    bool exitStatus = false;
    // The latency log holds this check's outcome (an append of the verdict or
    // the FAIL note was made), or the notice was shown: a check that must end
    // for want of memory adds no FAIL note after it.
    bool outcomeWritten = false;
    // Why an append of the verdict or a FAIL note to the latency log failed,
    // the first such reason; empty while every append was recorded. The log
    // then lacks what the check judged, so the check reports it as not
    // recorded and leaves the result log as it was.
    std::string notRecorded;
    // The command line may ask for a check; false once it is known to ask
    // for something else (help, the version), which must touch no file even
    // when memory runs out.
    bool checkAsked = true;
    // What a dry run's AppendFailNote calls would have appended to the
    // latency log.
    std::string dryRunAppended;
    // The command line has been read into the settings above.
    bool commandLineRead = false;
    // The report's place, resolved and judged when a check that asked for
    // -j started (reportStarted), so that its final write lands where the
    // report was judged; `reportObstacle` is why it may not be written there,
    // empty when nothing stands in the way.
    WritePlace reportPlace;
    std::string reportObstacle;
    bool reportStarted = false;
    // Owner of the notice; null when the run has no window.
    WindowHandle statusWindow = nullptr;
    // The facts that explain the outcome, each a whole line starting with
    // "latcheck: ", in the order the stages found them. The driver sends them
    // to the diagnostics channel at the end of the run.
    std::vector<std::string> diagnostics;
    // The messages of the sealed-file code, in the order met, each with its
    // place among `diagnostics`. Sent with them, by the same rule, but kept
    // apart, since the report and latseal give them in forms of their own.
    std::vector<CodecMessage> codecMessages;
};

// One required test and what the latency log holds for it.
struct TestRecord {
    std::string name;      // compared exactly, case-sensitive
    int requiredRuns = 0;  // passing runs required; a negative value is always met
    int runsFound = 0;     // run blocks for this test
    int failedRuns = 0;    // run blocks for this test that reported an error
};

inline constexpr int kTestTableSize = 400;

// The required tests of the selected section, in the order of their lines.
// Records 0 to count - 1 are in use.
struct TestTable {
    std::array<TestRecord, kTestTableSize> records;
    int count = 0;
};

extern RunState runState;
// Read-only to the stages: records are added by AddTest and counted by
// CountTestRun and CountFailedRun, which keep the index FindTest uses in step
// with the names, so that a lookup can never see a stale index.
extern const TestTable& testTable;

// Puts runState back to its state at process start: empty paths, return
// number 0, no flag, no window.
void ResetRunState();

// Clears all records of testTable (empty names, all counts 0) and sets its
// count to 0.
void ClearTestTable();

// Adds the test `name`, with `requiredRuns` passing runs required and no
// runs counted, after the records in use, and makes FindTest find it (unless
// an earlier record has the same name, which FindTest keeps finding).
// Returns its index, or -1 when the table is full and nothing was added.
int AddTest(std::string name, int requiredRuns);

// Counts one run block of the test at `index` (a record in use), and
// CountFailedRun one such block that reported an error. Each count stops at
// the largest int rather than wrap.
void CountTestRun(int index);
void CountFailedRun(int index);

// Returns the index of the first record in use whose name equals `name`
// byte for byte, or -1 when there is none. Costs a hash of a few bytes of
// `name` and, as a rule, one comparison, not a walk over the table.
int FindTest(std::string_view name);

// The length of the longest name among the records in use (0 for none): a
// longer text names no listed test.
std::size_t LongestTestName();

// Records one fact about the run for the diagnostics channel: `fact` behind
// "latcheck: ", without a line end. The files and the notice never show it.
void ReportDiagnostic(std::string_view fact);

// Records a message of the sealed-file code, `text` as the code worded it,
// said `times` times in a row, after the facts recorded so far.
void ReportCodecMessage(std::string_view text, long times);

// Hands every diagnostics line to `take`, in the order the check met them:
// each fact of runState.diagnostics as recorded (`codec` false), and each
// message of the sealed-file code in its place among them, as often as it
// was said, as the code worded it (`codec` true).
using DiagnosticTaker = void (*)(void* context, const std::string& line, bool codec);
void ForEachDiagnostic(DiagnosticTaker take, void* context);

// A message of the sealed-file code as a diagnostics line of the checker's
// own: "latcheck: " and `text` without its line end.
std::string CodecDiagnosticLine(const std::string& text);
