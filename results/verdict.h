// The third stage of a check: judging the counts against the requirements,
// and the text of the verdict the check appends to the latency log; and the
// one decision every
// rendering of the outcome (the appended text, the diagnostics, the dry run's
// table and status, the JUnit report) is made from.
//
// A test falls short when its passing runs (runs found less failed runs) are
// fewer than it requires; it has too few runs when even its runs found are.
// From the first test that falls short on, every test gets a detail block:
//
//   <line end>Test: <name> requires <required> passing runs.<line end>
//   <found> runs were found, <passing> passed.<line end>
//
// and then the verdict line, PASSED or FAIL, follows without a line end of
// its own before it.
#pragma once

#include <string>
#include <vector>

#include "state/run_state.h"

// What a check concluded.
enum CheckOutcome {
    kOutcomePass,       // every listed test met its requirement
    kOutcomeFail,       // a test fell short, and none had too few runs
    kOutcomeNotRun,     // a test had too few runs, or the latency log was unread
    kOutcomeNotJudged,  // the check refused to judge (a FAIL with a reason)
};

// Where one listed test stands.
enum TestStanding {
    kStandingMet,
    kStandingFellShort,    // fewer passing runs than required
    kStandingShortOfRuns,  // fewer runs found than required
    kStandingNotCounted,   // the latency log could not be read
};

struct TestJudgement {
    TestStanding standing = kStandingMet;
    // Why it did not stand as met, without its name: "R passing runs
    // required, F found, X failed", "F runs found, R required", or why the
    // log could not be read; empty for a met test.
    std::string reason;
};

// The judgement of a check, as runState and testTable hold what it found.
struct Judgement {
    CheckOutcome outcome = kOutcomeNotJudged;
    // Why the check could not judge (kOutcomeNotJudged) or why the tests
    // were not run (kOutcomeNotRun): why the latency log could not be read,
    // with every test kStandingNotCounted, or "tests short of runs: N of T";
    // empty after a PASS or a FAIL.
    std::string reason;
    // One per record of testTable, in table order; empty when not judged.
    std::vector<TestJudgement> tests;
    // The index of the first test that fell short, from which on every test
    // gets a detail block; testTable.count when none fell short.
    int firstDetail = 0;
    // Why the verdict or the FAIL note the check decided on could not be
    // appended to the latency log (runState.notRecorded); empty when it was.
    // A harness reads its outcome from the log, so such a check could not
    // give one, whatever it decided.
    std::string notRecorded;
};

// Judges what the stages left: a refusal (runState.refusal) is not judged;
// an unread latency log (runState.notRunReason) leaves every test not
// counted; otherwise each test stands by its counts, and the outcome is tests
// not run when any has too few runs, FAIL when any fell short, else PASS;
// an outcome the latency log could not be given carries why. Changes
// nothing.
Judgement JudgeCheck();

// The verdict as the diagnostics and the report word it: "PASS", "FAIL"
// (also for a check that could not judge) or "tests not run".
std::string VerdictWord(const Judgement& judgement);

// The detail block of `record`, with "\n" as the line end.
std::string DetailBlock(const TestRecord& record);

// The table line of `record`, without a line end:
// "test NAME: required R, found F, failed X, passing P".
std::string TestTableLine(const TestRecord& record);

// The facts the diagnostics give of `judgement` (of a check that judged:
// kOutcomePass, kOutcomeFail or kOutcomeNotRun), each without "latcheck: "
// or a line end: with `verbose` one line per test
//   "test NAME: required R, found F, failed X, passing P"
// then, for tests not run, each test short of runs
//   "tests not run: NAME: F runs found, R required"
// or, after a FAIL verdict, each test that fell short
//   "FAIL: NAME: R passing runs required, F found, X failed".
std::vector<std::string> JudgementFacts(const Judgement& judgement, bool verbose);

// The text a check that judged appends to the latency log for `judgement`:
// the detail blocks from its first detail on, then the verdict line unless
// the tests were not run (kOutcomeNotRun). Changes nothing.
std::string AppendedVerdict(const Judgement& judgement);
