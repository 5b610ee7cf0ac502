#include "results/verdict.h"

#include "run/run_state.h"

std::string DetailBlock(const TestRecord& record) {
    const int passingRuns = record.runsFound - record.failedRuns;
    return "\nTest: " + record.name + " requires " + std::to_string(record.requiredRuns) +
           " passing runs.\n" + std::to_string(record.runsFound) + " runs were found, " +
           std::to_string(passingRuns) + " passed.\n";
}

void EvaluateRuns() {
    bool passed = true;
    std::string report;
    for (int i = 0; i < testTable.count; ++i) {
        const TestRecord& record = testTable.records[i];
        if (record.runsFound < record.requiredRuns) {
            runState.testsNotRun = true;
        } else if (record.runsFound - record.failedRuns < record.requiredRuns) {
            passed = false;
        }
        if (!passed) {
            report += DetailBlock(record);
        }
    }
    if (!runState.testsNotRun) {
        report += passed ? kPassText : kFailText;
        report += '\n';
    }
    // One append for the whole report: a check of 400 tests opens the log
    // once, not once per block.
    if (!report.empty()) {
        AppendToLatencyLog(report);
    }
    if (runState.testsNotRun) {
        ShowNotRunNotice();
    }
}
