// The state every stage of a check shares: the run settings and flags, the
// table of required tests with their counts, the fixed texts of the verdict
// and the notice, and the two reports more than one stage makes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The index FindTest looks names up in, in line: a scan looks up a name for
// every block of a log, and for its short blocks the call cost about as much
// as the lookup.
namespace test_index {

// The records in use by name, each name leading to its first record: an
// open-addressing table of record indexes, at most a quarter full, probed one
// slot after the other from the name's hash. Names are looked up once for
// every block of a log, so the lookup must not walk up to 400 names.
inline constexpr int kIndexBits = 11;
inline constexpr std::size_t kIndexSlots = std::size_t{1} << kIndexBits;
static_assert(kIndexSlots >= 4 * kTestTableSize, "the index stays sparse");

// A name's length and its first, middle and last eight bytes (overlapping
// in shorter names; a name of fewer than eight bytes packed into `first`).
// A name of up to 24 bytes is wholly in its key, so two such names are the
// same exactly when their keys are: the lookup compares four words, with no
// load through the record's heap text and no library call.
struct NameKey {
    std::uint64_t first = 0;
    std::uint64_t middle = 0;
    std::uint64_t last = 0;
    std::uint64_t size = 0;
};
inline constexpr std::size_t kKeyedName = 3 * sizeof(std::uint64_t);

inline NameKey KeyOf(std::string_view name) {
    NameKey key;
    key.size = name.size();
    if (name.size() >= sizeof key.first) {
        const std::size_t size = name.size();
        std::memcpy(&key.first, name.data(), sizeof key.first);
        // From byte 8 where the name reaches past 16 bytes, else ending
        // where `last` ends: bytes 8 to 15 are in one of the three words.
        const std::size_t middle = size >= 16 ? 8 : size - sizeof key.middle;
        std::memcpy(&key.middle, name.data() + middle, sizeof key.middle);
        std::memcpy(&key.last, name.data() + size - sizeof key.last, sizeof key.last);
    } else {
        for (const char c : name) {
            key.first = (key.first << 8) | static_cast<unsigned char>(c);
        }
    }
    return key;
}

struct TestIndex {
    std::int16_t slots[kIndexSlots];  // record index, or -1 for a free slot
    NameKey keys[kTestTableSize];     // of each record in use
    std::size_t longestName = 0;      // of the records in use
};

// Read-only here, as testTable is: AddTest keeps it in step with the names.
extern const TestIndex& testIndex;

// A hash of a name's key, so that it costs a few loads, not a pass over
// every byte. Names with the same ends share a slot chain, which the probe
// handles: its length is left out, as it tells apart few names that the
// ends do not (in a name of 8 to 16 bytes the ends hold every byte). The
// two products are made side by side, so the hash costs the time of one,
// and the slot is taken from their top bits, which every bit of each word
// reaches: names often differ only in their last characters, the top bytes
// of `last`.
inline std::size_t NameHash(const NameKey& key) {
    const std::uint64_t hash =
        (key.first * 0x9E3779B97F4A7C15ull) ^ (key.last * 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>(hash >> (64 - kIndexBits));
}

// Whether the record at `index` is named `name`, whose key is `key`: its key
// decides for a name of up to 24 bytes, and only a longer one is compared
// whole.
inline bool NamedBy(int index, const NameKey& key, std::string_view name) {
    const NameKey& held = testIndex.keys[index];
    // One test of all four words, which costs less than a branch for each.
    const bool sameKey = ((held.size ^ key.size) | (held.first ^ key.first) |
                          (held.middle ^ key.middle) | (held.last ^ key.last)) == 0;
    return sameKey && (key.size <= kKeyedName || testTable.records[index].name == name);
}

// The slot of `name`: the one holding its record, or the free one where it
// belongs.
inline std::size_t IndexSlot(std::string_view name) {
    const NameKey key = KeyOf(name);
    std::size_t slot = NameHash(key) % kIndexSlots;
    while (testIndex.slots[slot] >= 0 && !NamedBy(testIndex.slots[slot], key, name)) {
        slot = (slot + 1) % kIndexSlots;
    }
    return slot;
}

}  // namespace test_index

// Returns the index of the first record in use whose name equals `name`
// byte for byte, or -1 when there is none. Costs a hash of a few bytes of
// `name` and, as a rule, one comparison, not a walk over the table.
inline int FindTest(std::string_view name) {
    return test_index::testIndex.slots[test_index::IndexSlot(name)];
}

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
