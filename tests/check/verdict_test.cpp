// The verdict: which tests get detail blocks, which line ends the check, and
// when the check ends without one.
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "results/junit_report.h"
#include "results/verdict.h"
#include "run/check_steps.h"
#include "run/dry_run.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"

namespace {

// The verdict lines and detail blocks as they stand in the latency log.
const std::string kPass = TextLines(std::string(kPassText) + "\n");
// TextLines gives the text the form it has in the log's bytes. Checks on text still in memory,
// such as those of DetailBlock and JudgeRuns, compare with a plain "\n" instead.
const std::string kFail = TextLines(std::string(kFailText) + "\n");

// Takes the number of passing runs, while the last number of a TestRecord is its failed runs. So
// the record {"A", 1, 1, 1} goes with Detail("A", 1, 1, 0).
std::string Detail(const std::string& name, int required, int found, int passed) {
    return TextLines("\nTest: " + name + " requires " + std::to_string(required) +
                     " passing runs.\n" + std::to_string(found) + " runs were found, " +
                     std::to_string(passed) + " passed.\n");
}

// One table and what EvaluateRuns must make of it. `appended` is only the text added behind what
// the log already held, and `testsNotRun` stands both for the flag in the run state and for the
// notice on standard error.
struct VerdictCase {
    const char* name;
    std::vector<TestRecord> table;
    std::string appended;
    bool testsNotRun;
};

using VerdictTest = CheckTest;

TEST_F(VerdictTest, DetailBlockIsByteExact) {
    // Three runs found less one failed gives the 2 passed in the text. The expected block is
    // spelled out in full here, so that the wording does not rest on Detail.
    const TestRecord record{"Burst write", 3, 3, 1};
    EXPECT_EQ(DetailBlock(record),
              "\nTest: Burst write requires 3 passing runs.\n3 runs were found, 2 passed.\n");
}

TEST_F(VerdictTest, JudgesEveryTestInTableOrder) {
    // A record is short of runs when found is below required; it fails when it has the runs but
    // found less failed is below required. The first failing record starts the blocks, and each
    // record after it gets one too, even if it met its requirement. One record short of runs,
    // wherever it stands, takes away the verdict line. With A {1, 1, 1} and B {3, 1, 0}, A has 0
    // of 1 passing and starts the blocks, B has 1 run of 3, so two blocks follow and no verdict.
    const VerdictCase cases[] = {
        {"an empty table passes", {}, kPass, false},
        {"all tests met", {{"A", 2, 2, 0}, {"B", 1, 3, 2}}, kPass, false},
        {"exactly enough passing runs", {{"A", 2, 3, 1}}, kPass, false},
        {"one passing run short fails", {{"A", 2, 2, 1}}, Detail("A", 2, 2, 1) + kFail, false},
        {"blocks from the first failing test on",
         {{"A", 1, 1, 0}, {"B", 2, 2, 1}, {"C", 1, 1, 0}},
         Detail("B", 2, 2, 1) + Detail("C", 1, 1, 1) + kFail,
         false},
        {"a failing test then one with too few runs: blocks, no verdict",
         {{"A", 1, 1, 1}, {"B", 3, 1, 0}},
         Detail("A", 1, 1, 0) + Detail("B", 3, 1, 1),
         true},
        {"too few runs and nothing failing before it: no block, no verdict",
         {{"A", 1, 1, 0}, {"B", 2, 1, 0}, {"C", 1, 1, 1}},
         Detail("C", 1, 1, 0),
         true},
        {"too few runs before a failing test",
         {{"A", 2, 0, 0}, {"B", 1, 1, 1}},
         Detail("B", 1, 1, 0),
         true},
        {"a test with no runs after a failing one",
         {{"A", 1, 1, 1}, {"B", 0, 0, 0}},
         Detail("A", 1, 1, 0) + Detail("B", 0, 0, 0) + kFail,
         false},
        {"a negative requirement is met by any counts",
         {{"A", -3, 0, 0}, {"B", -1, 2, 2}},
         kPass,
         false},
        {"negative numbers are written with their sign",
         {{"A", 1, 1, 1}, {"B", -3, 0, 0}},
         Detail("A", 1, 1, 0) + Detail("B", -3, 0, 0) + kFail,
         false},
        {"a test listed twice: the second record has no runs",
         {{"A", 1, 2, 0}, {"A", 1, 0, 0}},
         "",
         true},
        {"every test with too few runs, no failure", {{"A", 1, 0, 0}, {"B", 1, 0, 0}}, "", true},
    };
    for (const VerdictCase& c : cases) {
        // The rows share one run state, one test table and one log file, so what the row before
        // left must go first.
        ResetRunState();
        ClearTestTable();
        ListJudged(c.table);
        std::filesystem::remove(kLatencyLogName);
        // A known first line shows that the verdict is added behind the old text and does not
        // replace it.
        WriteBytes(kLatencyLogName, "log\n");
        ::testing::internal::CaptureStderr();
        EvaluateRuns();
        // Taking the text also ends the capture, which must happen before the next row starts its
        // own, as Google Test allows one capture of a stream at a time.
        const std::string notice = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ReadBytes(kLatencyLogName), "log\n" + c.appended) << c.name;
        EXPECT_EQ(runState.testsNotRun, c.testsNotRun) << c.name;
        // Without tests short of runs, standard error must stay empty, so a stray message fails
        // the row as well.
        EXPECT_EQ(notice, c.testsNotRun ? NoticeOnStandardError() : "") << c.name;
    }
}

// `facts` lists the expected diagnostics in order, without the "latcheck: " that the loop puts
// before each of them.
struct FactsCase {
    const char* name;
    std::vector<TestRecord> table;
    bool verbose;
    std::vector<std::string> facts;
    bool passed;
};

// The facts the verdict records: the tests short of runs when tests were not
// run, else the tests that fell short after a FAIL, and the whole table with
// --verbose, first. They never reach the latency log.
TEST_F(VerdictTest, RecordsWhyForTheDiagnostics) {
    // In the FAIL row, D has 3 runs found and 3 failed, so 0 passing against 1 required. C comes
    // after the failing B and would get a detail block in the log, but it met its requirement and
    // so gets no fact. Records are judged one by one, not joined by name: the second A with 0 runs
    // is short although the first A has 2.
    const FactsCase cases[] = {
        {"a PASS records nothing", {{"A", 2, 2, 0}}, false, {}, true},
        {"a PASS with --verbose records the table",
         {{"A", 2, 3, 1}, {"B", -1, 0, 0}},
         true,
         {"test A: required 2, found 3, failed 1, passing 2",
          "test B: required -1, found 0, failed 0, passing 0"},
         true},
        {"a FAIL names each test that fell short, not those that met theirs",
         {{"A", 1, 1, 0}, {"B", 2, 2, 1}, {"C", 1, 1, 0}, {"D", 1, 3, 3}},
         false,
         {"FAIL: B: 2 passing runs required, 2 found, 1 failed",
          "FAIL: D: 1 passing runs required, 3 found, 3 failed"},
         false},
        {"tests not run names each test short of runs, and no FAIL",
         {{"A", 1, 1, 1}, {"B", 3, 1, 0}, {"C", 1, 0, 0}},
         false,
         {"tests not run: B: 1 runs found, 3 required",
          "tests not run: C: 0 runs found, 1 required"},
         false},
        {"a test listed twice",
         {{"A", 1, 2, 0}, {"A", 1, 0, 0}},
         false,
         {"tests not run: A: 0 runs found, 1 required"},
         false},
        {"--verbose puts the table first",
         {{"A", 1, 0, 0}},
         true,
         {"test A: required 1, found 0, failed 0, passing 0",
          "tests not run: A: 0 runs found, 1 required"},
         false},
    };
    for (const FactsCase& c : cases) {
        ResetRunState();
        ClearTestTable();
        // Must come after ResetRunState, which clears the flag, and before the evaluation that
        // records the facts.
        runState.verbose = c.verbose;
        ListJudged(c.table);
        std::filesystem::remove(kLatencyLogName);
        ::testing::internal::CaptureStderr();
        EvaluateRuns();
        ::testing::internal::GetCapturedStderr();
        std::vector<std::string> expected;
        for (const std::string& fact : c.facts) {
            expected.push_back("latcheck: " + fact);
        }
        // Comparing the whole list also catches facts that are out of order or too many.
        EXPECT_EQ(runState.diagnostics, expected) << c.name;
        EXPECT_EQ(runState.passed, c.passed) << c.name;
        // A row with nothing to append may leave no log behind, and a missing log counts as empty
        // text here.
        const std::string log = FileExists(kLatencyLogName) ? ReadBytes(kLatencyLogName) : "";
        EXPECT_EQ(log.find("latcheck: "), std::string::npos) << c.name;
    }
}

// JudgeRuns gives the text EvaluateRuns appends, and touches no file.
TEST_F(VerdictTest, JudgeRunsTouchesNoFile) {
    // 2 runs found less 1 failed leaves 1 passing, one short of the 2 required, so both a block
    // and the FAIL line are due.
    ListJudged({{"A", 2, 2, 1}});
    EXPECT_EQ(JudgeRuns(), "\nTest: A requires 2 passing runs.\n2 runs were found, 1 passed.\n" +
                               std::string(kFailText) + "\n");
    EXPECT_FALSE(FileExists(kLatencyLogName));
    EXPECT_FALSE(runState.testsNotRun);
}

TEST_F(VerdictTest, AfterAnEarlierFailNoteBlocksStartANewLineAndVerdictsContinueIt) {
    // The earlier text ends right after the FAIL note, without a line end. That is what makes the
    // two halves of this test differ.
    const std::string earlier = std::string("run\n\n") + kFailText;
    ListJudged({{"A", 1, 1, 0}});
    WriteBytes(kLatencyLogName, earlier);
    EvaluateRuns();
    // Nothing is put between the old note and the new verdict.
    EXPECT_EQ(ReadBytes(kLatencyLogName), earlier + kPass);

    // Only the table and the log are replaced. The run state still holds the PASS from above,
    // which must not colour the second judgement.
    ClearTestTable();
    ListJudged({{"A", 1, 1, 1}});
    WriteBytes(kLatencyLogName, earlier);
    EvaluateRuns();
    // The block's own leading line break ends the unfinished line, so the evaluation need not add
    // one.
    EXPECT_EQ(ReadBytes(kLatencyLogName), earlier + Detail("A", 1, 1, 0) + kFail);
}

TEST_F(VerdictTest, MissingLogIsCreatedForTheVerdict) {
    // No test is listed, and an empty table passes, so the new log holds the PASS line alone.
    EvaluateRuns();
    EXPECT_EQ(ReadBytes(kLatencyLogName), kPass);
}

TEST_F(VerdictTest, LongNamesAreWrittenWhole) {
    // Long enough to overrun a buffer of any modest fixed size, so a name cut short would show in
    // the comparison.
    const std::string name(50000, 'n');
    ListJudged({{name, 1, 1, 1}});
    EvaluateRuns();
    EXPECT_EQ(ReadBytes(kLatencyLogName), Detail(name, 1, 1, 0) + kFail);
}

// `refusal` and `notRunReason` are put into the run state by hand, in place of the stage that
// would have left them. A null `appendedEnd` leaves out the checks on JudgeRuns.
struct RenderingCase {
    const char* name;
    std::vector<TestRecord> table;
    std::string refusal;
    std::string notRunReason;
    CheckOutcome outcome;
    std::string word;
    int status;
    const char* appendedEnd;  // how the appended text ends: a verdict line or ""
};

// Each rendering of the outcome (the appended verdict, the diagnostics' and
// the report's verdict, the dry run's status) follows the one judgement,
// whatever stage left it.
TEST_F(VerdictTest, EveryRenderingFollowsTheOneJudgement) {
    // The last two tables would pass by their counts alone: 0 of 0 required and 1 of 1. They show
    // that an unread log or a refusal outweighs the table. A refusal has an outcome and a status
    // of its own but is still worded "FAIL".
    const RenderingCase cases[] = {
        {"met", {{"A", 1, 1, 0}}, "", "", kOutcomePass, "PASS", kDryRunPass, kPassText},
        {"fell short", {{"A", 1, 1, 1}}, "", "", kOutcomeFail, "FAIL", kDryRunFail, kFailText},
        {"short of runs after a failure",
         {{"A", 1, 1, 1}, {"B", 1, 0, 0}},
         "",
         "",
         kOutcomeNotRun,
         "tests not run",
         kDryRunNotRun,
         ""},
        {"an unread log",
         {{"A", 0, 0, 0}},
         "",
         "cannot read",
         kOutcomeNotRun,
         "tests not run",
         kDryRunNotRun,
         ""},
        {"a refusal, whatever the table",
         {{"A", 1, 1, 0}},
         "damaged",
         "",
         kOutcomeNotJudged,
         "FAIL",
         kDryRunRefused,
         nullptr},
    };
    for (const RenderingCase& c : cases) {
        ResetRunState();
        ClearTestTable();
        ListJudged(c.table);
        runState.refusal = c.refusal;
        runState.notRunReason = c.notRunReason;
        // Judged before JudgeRuns is called, so the outcome cannot lean on the flags which that
        // call sets.
        const Judgement judgement = JudgeCheck();
        EXPECT_EQ(judgement.outcome, c.outcome) << c.name;
        EXPECT_EQ(DryRunStatus(judgement), c.status) << c.name;
        EXPECT_EQ(VerdictFact(), "verdict: " + c.word) << c.name;
        EXPECT_NE(JunitReport().find("<property name=\"verdict\" value=\"" + c.word + "\"/>"),
                  std::string::npos)
            << c.name;
        if (c.appendedEnd != nullptr) {
            const std::string appended = JudgeRuns();
            // Any text ends with "", so a check of the ending would prove nothing here. Both
            // verdict texts must be absent instead.
            if (*c.appendedEnd == '\0') {
                EXPECT_EQ(appended.find(kPassText), std::string::npos) << c.name;
                EXPECT_EQ(appended.find(kFailText), std::string::npos) << c.name;
            } else {
                const std::string end = std::string(c.appendedEnd) + "\n";
                // The size is compared first because the subtraction would wrap around for a
                // shorter text, and compare would then throw.
                EXPECT_TRUE(appended.size() >= end.size() &&
                            appended.compare(appended.size() - end.size(), end.size(), end) == 0)
                    << c.name << ": " << appended;
            }
            // The flags were reset at the top of the loop, so these values come from the JudgeRuns
            // call above.
            EXPECT_EQ(runState.testsNotRun, c.outcome == kOutcomeNotRun) << c.name;
            EXPECT_EQ(runState.passed, c.outcome == kOutcomePass) << c.name;
        }
    }
}

// A verdict the latency log could not be given is no outcome a harness can
// read: every rendering says so, the verdict it decided on kept beside the
// reason, and the status is that of a check that could not judge.
TEST_F(VerdictTest, AnOutcomeNotRecordedIsSaidSoInEveryRendering) {
    const struct {
        const char* name;
        std::vector<TestRecord> table;
        const char* word;
    } cases[] = {
        {"a PASS", {{"A", 1, 1, 0}}, "PASS"},
        {"a FAIL", {{"A", 1, 1, 1}}, "FAIL"},
    };
    for (const auto& c : cases) {
        ResetRunState();
        ClearTestTable();
        ListJudged(c.table);
        // Set by hand in place of a failed write to the log. The table is still judged as usual,
        // which is why the word stays PASS or FAIL.
        runState.notRecorded = "No space left on device";
        const Judgement judgement = JudgeCheck();
        EXPECT_EQ(judgement.notRecorded, "No space left on device") << c.name;
        // PASS and FAIL give the same status here, so the status alone does not tell which verdict
        // was reached.
        EXPECT_EQ(DryRunStatus(judgement), kDryRunRefused) << c.name;
        EXPECT_EQ(OutcomeStatus(), kDryRunRefused) << c.name;
        EXPECT_EQ(VerdictFact(),
                  std::string("verdict: ") + c.word + ", not recorded: No space left on device")
            << c.name;
        // The report must hold both the error with the reason and the verdict property, neither in
        // place of the other.
        const std::string report = JunitReport();
        EXPECT_NE(report.find("<error message=\"No space left on device\" type=\"not recorded\"/>"),
                  std::string::npos)
            << c.name << ": " << report;
        EXPECT_NE(report.find("<property name=\"verdict\" value=\"" + std::string(c.word) + "\"/>"),
                  std::string::npos)
            << c.name;
    }
}

}  // namespace
