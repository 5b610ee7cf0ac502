/*
 * Judges the counts in testTable and words the outcome. JudgeRuns builds the report text and
 * leaves its result in runState, without file access, so that a dry run can use it as well.
 * EvaluateRuns is the step that acts on it: it appends the text, then shows the notice when
 * testsNotRun is set.
 */
#include "results/verdict.h"

#include <string>
#include <vector>

#include "state/run_state.h"

namespace {

std::string Number(int value) {
    return std::to_string(value);
}

}  // namespace

std::string TestTableLine(const TestRecord& record) {
    return "test " + record.name + ": required " + Number(record.requiredRuns) + ", found " +
           Number(record.runsFound) + ", failed " + Number(record.failedRuns) + ", passing " +
           Number(record.runsFound - record.failedRuns);
}

// The leading line end sets a blank line between two blocks, as each block already ends its own
// last line.
std::string DetailBlock(const TestRecord& record) {
    const int passingRuns = record.runsFound - record.failedRuns;
    return "\nTest: " + record.name + " requires " + std::to_string(record.requiredRuns) +
           " passing runs.\n" + std::to_string(record.runsFound) + " runs were found, " +
           std::to_string(passingRuns) + " passed.\n";
}

std::string JudgeRuns() {
    bool passed = true;
    std::string report;
    std::vector<std::string> shortOfRuns;
    std::vector<std::string> fellShort;
    for (int i = 0; i < testTable.count; ++i) {
        const TestRecord& record = testTable.records[i];
        if (runState.verbose) {
            ReportDiagnostic(TestTableLine(record));
        }
        // With 10 required, 8 found is too few whatever failed, and leaves `passed` alone; 12
        // found with 3 failed leaves 9 passing and falls short.
        if (record.runsFound < record.requiredRuns) {
            runState.testsNotRun = true;
            shortOfRuns.push_back("tests not run: " + record.name + ": " +
                                  Number(record.runsFound) + " runs found, " +
                                  Number(record.requiredRuns) + " required");
        } else if (record.runsFound - record.failedRuns < record.requiredRuns) {
            passed = false;
            fellShort.push_back("FAIL: " + record.name + ": " + Number(record.requiredRuns) +
                                " passing runs required, " + Number(record.runsFound) + " found, " +
                                Number(record.failedRuns) + " failed");
        }
        // `passed` never turns true again, so later tests get a block even when they pass: if only
        // the second of three falls short, the second and third are listed.
        if (!passed) {
            report += DetailBlock(record);
        }
    }
    // Without a verdict the tests that fell short are no FAIL yet; the runs
    // still missing are what the operator has to see to.
    for (const std::string& fact : runState.testsNotRun ? shortOfRuns : fellShort) {
        ReportDiagnostic(fact);
    }
    // The flag is not cleared here, so one set before the call also withholds the verdict and
    // leaves runState.passed as it was.
    if (!runState.testsNotRun) {
        report += passed ? kPassText : kFailText;
        report += '\n';
        runState.passed = passed;
    }
    return report;
}

void EvaluateRuns() {
    const std::string report = JudgeRuns();
    // One append for the whole report: a check of 400 tests opens the log
    // once, not once per block.
    if (!report.empty()) {
        AppendToLatencyLog(report);
    }
    // Must follow JudgeRuns, which may set the flag.
    if (runState.testsNotRun) {
        ShowNotRunNotice();
    }
}
