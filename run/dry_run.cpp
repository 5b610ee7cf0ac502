/*
 * Turns a check's judgement into text and an exit status, and runs the dry run that shows what the
 * check would append. JudgeWithoutChanges goes through the judging steps, then the diagnostics,
 * the report and the text for the user. The functions share runState and testTable, so a verdict
 * asked for before the judging steps have run does not reflect them.
 */
#include "run/dry_run.h"

#include "results/verdict.h"
#include "run/check_steps.h"
#include "run/result_log.h"
#include "state/run_state.h"

std::string VerdictFact() {
    const Judgement judgement = JudgeCheck();
    std::string fact = "verdict: " + VerdictWord(judgement);
    // A verdict the latency log does not hold is no verdict the harness can
    // read: it is said so.
    if (!judgement.notRecorded.empty()) {
        fact += ", not recorded: ";
        fact += judgement.notRecorded;
    }
    return fact;
}

int DryRunStatus(const Judgement& judgement) {
    // Tested before the outcome: a pass with notRecorded set gives 3, not 0.
    if (!judgement.notRecorded.empty()) {
        return kDryRunRefused;
    }
    switch (judgement.outcome) {
        case kOutcomePass:
            return kDryRunPass;
        case kOutcomeFail:
            return kDryRunFail;
        case kOutcomeNotRun:
            return kDryRunNotRun;
        default:
            return kDryRunRefused;
    }
}

int OutcomeStatus() {
    return DryRunStatus(JudgeCheck());
}

bool DiagnosticsStayQuiet(bool toStandardError) {
    return toStandardError && runState.passed && !runState.verbose && !runState.writeFailed;
}

namespace {

// The dry run's report: the table, the verdict, the exact text the check
// would append, what would become of the result log, and the report line.
std::string DryRunText(const Judgement& judgement, const std::string& appended,
                       const std::string& reportLine) {
    std::string text = runState.reportAsked ? "dry run: no file was changed but the report\n"
                                            : "dry run: no file was changed\n";
    for (int i = 0; i < testTable.count; ++i) {
        text += TestTableLine(testTable.records[i]) + "\n";
    }
    text += "verdict: " + VerdictWord(judgement) + "\n";
    if (appended.empty()) {
        text += std::string("the check would append nothing to ") + kLatencyLogName + "\n";
    } else {
        // The count takes a line end as one byte, as the text holds it, before the log's text mode
        // makes it the platform's own.
        text += "the check would append these " + std::to_string(appended.size()) + " bytes to " +
                kLatencyLogName + ", between the marker lines:\n";
        text += "----- begin -----\n" + appended;
        // back() needs the non-empty text this branch ensures. Without the added line end, the end
        // marker would join the last line.
        if (appended.back() != '\n') {
            text += "\n(no line end after the last line)\n";
        }
        text += "----- end -----\n";
    }
    if (judgement.outcome == kOutcomeNotRun) {
        text += "the notice \"" + std::string(kNotRunCaption) + "\" would be shown\n";
    }
    text += ResultLogForecast() + "\n";
    if (!reportLine.empty()) {
        text += reportLine + "\n";
    }
    return text;
}

}  // namespace

int JudgeWithoutChanges(std::string& report) {
    // Rows of an earlier judgement would otherwise be shown when a step below stops before
    // JudgeRuns.
    ClearTestTable();
    std::string appended;
    // The first step to fail skips those after it and JudgeRuns; the verdict and text are still
    // produced.
    if (ReturnNumberAccepted() && RequirementsLoaded() && LatencyLogScanned()) {
        appended = JudgeRuns();
    }
    appended = runState.dryRunAppended + appended;
    ReportDiagnostic(VerdictFact());
    const std::string reportLine = WriteReportIfAsked();
    // Taken once, after the report is written, so that the text and the returned status agree.
    const Judgement judgement = JudgeCheck();
    report = DryRunText(judgement, appended, reportLine);
    return DryRunStatus(judgement);
}
