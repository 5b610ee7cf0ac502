/*
 * Turns the counts in testTable into one Judgement and words it as text. JudgeCheck reads the
 * shared runState and testTable, so it has to run after the log was counted. The functions that
 * word the result look up names and counts in testTable again by index, so the table must stay as
 * it was judged until they are done.
 */
#include "results/verdict.h"

#include <string>
#include <vector>

#include "state/run_state.h"

namespace {

std::string Number(int value) {
    return std::to_string(value);
}

// Where `record` stands by its counts. Both comparisons are signed: a
// negative requirement is met by any counts.
TestJudgement StandingOf(const TestRecord& record) {
    // This test has to come first, because a test short of runs is short of passing runs too. With
    // 5 required, 3 found and 0 failed, the other order would give a fell-short standing, and so a
    // FAIL instead of tests not run.
    if (record.runsFound < record.requiredRuns) {
        return {kStandingShortOfRuns, Number(record.runsFound) + " runs found, " +
                                          Number(record.requiredRuns) + " required"};
    }
    // With 5 required, 6 found and 2 failed, 4 pass and the test falls short; with 1 failed, 5
    // pass and it is met.
    if (record.runsFound - record.failedRuns < record.requiredRuns) {
        return {kStandingFellShort, Number(record.requiredRuns) + " passing runs required, " +
                                        Number(record.runsFound) + " found, " +
                                        Number(record.failedRuns) + " failed"};
    }
    return {};
}

int CountStanding(const Judgement& judgement, TestStanding standing) {
    int count = 0;
    for (const TestJudgement& test : judgement.tests) {
        count += test.standing == standing ? 1 : 0;
    }
    return count;
}

}  // namespace

Judgement JudgeCheck() {
    Judgement judgement;
    // The table's count stands for no such test, and leaves the loop in AppendedVerdict nothing to
    // do.
    judgement.firstDetail = testTable.count;
    judgement.notRecorded = runState.notRecorded;
    if (!runState.refusal.empty()) {
        judgement.outcome = kOutcomeNotJudged;
        judgement.reason = runState.refusal;
        return judgement;
    }
    for (int i = 0; i < testTable.count; ++i) {
        // An entry is still pushed for each record, so that indexes into tests and testTable keep
        // matching.
        if (!runState.notRunReason.empty()) {
            judgement.tests.push_back({kStandingNotCounted, runState.notRunReason});
            continue;
        }
        judgement.tests.push_back(StandingOf(testTable.records[i]));
        // A test short of runs does not start the detail blocks; only one that fell short does.
        if (judgement.tests.back().standing == kStandingFellShort &&
            judgement.firstDetail == testTable.count) {
            judgement.firstDetail = i;
        }
    }
    if (!runState.notRunReason.empty()) {
        judgement.outcome = kOutcomeNotRun;
        // One test short of runs outweighs those that fell short: the outcome is then not run,
        // even though firstDetail may be set.
        judgement.reason = runState.notRunReason;
    } else if (const int shortOfRuns = CountStanding(judgement, kStandingShortOfRuns);
               shortOfRuns > 0) {
        judgement.outcome = kOutcomeNotRun;
        judgement.reason =
            "tests short of runs: " + Number(shortOfRuns) + " of " + Number(testTable.count);
    } else if (CountStanding(judgement, kStandingFellShort) > 0) {
        judgement.outcome = kOutcomeFail;
    } else {
        judgement.outcome = kOutcomePass;
    }
    return judgement;
}

std::string VerdictWord(const Judgement& judgement) {
    switch (judgement.outcome) {
        case kOutcomePass:
            return "PASS";
        case kOutcomeNotRun:
            return "tests not run";
        default:
            return "FAIL";
    }
}

std::string TestTableLine(const TestRecord& record) {
    return "test " + record.name + ": required " + Number(record.requiredRuns) + ", found " +
           Number(record.runsFound) + ", failed " + Number(record.failedRuns) + ", passing " +
           Number(record.runsFound - record.failedRuns);
}

std::string DetailBlock(const TestRecord& record) {
    const int passingRuns = record.runsFound - record.failedRuns;
    return "\nTest: " + record.name + " requires " + std::to_string(record.requiredRuns) +
           " passing runs.\n" + std::to_string(record.runsFound) + " runs were found, " +
           std::to_string(passingRuns) + " passed.\n";
}

std::vector<std::string> JudgementFacts(const Judgement& judgement, bool verbose) {
    std::vector<std::string> facts;
    if (verbose) {
        for (int i = 0; i < testTable.count; ++i) {
            facts.push_back(TestTableLine(testTable.records[i]));
        }
    }
    // Without a verdict the tests that fell short are no FAIL yet; the runs
    // still missing are what the operator has to see to.
    const bool notRun = judgement.outcome == kOutcomeNotRun;
    // After an unread log the tests are kStandingNotCounted, which matches neither choice, so only
    // the verbose lines come out.
    const TestStanding told = notRun ? kStandingShortOfRuns : kStandingFellShort;
    const char* const lead = notRun ? "tests not run: " : "FAIL: ";
    for (std::size_t i = 0; i < judgement.tests.size(); ++i) {
        if (judgement.tests[i].standing == told) {
            facts.push_back(lead + testTable.records[i].name + ": " + judgement.tests[i].reason);
        }
    }
    return facts;
}

std::string AppendedVerdict(const Judgement& judgement) {
    std::string text;
    // Met tests after the first shortfall get a block too: with 4 tests and firstDetail 2, tests 2
    // and 3 do. This also holds when the outcome is not run.
    for (int i = judgement.firstDetail; i < testTable.count; ++i) {
        text += DetailBlock(testTable.records[i]);
    }
    if (judgement.outcome != kOutcomeNotRun) {
        text += judgement.outcome == kOutcomePass ? kPassText : kFailText;
        text += '\n';
    }
    return text;
}
