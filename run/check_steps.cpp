#include "run/check_steps.h"

#include "platform/notice_box.h"
#include "requirements/requirements_loader.h"
#include "results/verdict.h"
#include "run/latency_log.h"
#include "run/report_file.h"
#include "run/result_log.h"
#include "state/run_state.h"

bool AppendOutcome(std::string_view text) {
    const Status appended = AppendToLatencyLog(text);
    if (IsOk(appended)) {
        runState.outcomeWritten = true;
        return true;
    }
    // The verdict or the FAIL note the harness looks for is missing from the
    // log.
    runState.writeFailed = true;
    if (runState.notRecorded.empty()) {
        runState.notRecorded =
            appended.reason.empty() ? std::string("unknown error") : appended.reason;
    }
    ReportDiagnostic(std::string("cannot append to ") + kLatencyLogName + ": " + appended.reason);
    return false;
}

void AppendFailNote() {
    const std::string note = std::string("\n") + kFailText;
    // A dry run changes no file; it shows what would have been appended.
    if (runState.dryRun) {
        runState.dryRunAppended += note;
        return;
    }
    // An append that fails is reported by AppendOutcome; the FAIL note is
    // the outcome, so nothing else is left to say.
    AppendOutcome(note);
}

void ShowNotRunNotice() {
    // A dry run reports the outcome itself, and waits for no one.
    if (runState.dryRun) {
        return;
    }
    runState.outcomeWritten = true;
    ShowNoticeBox(runState.statusWindow, kNotRunCaption, kNotRunBody);
}

namespace {

// Reports a step that refused the check: its FAIL line, the refusal the
// judgement rests on, and the FAIL note. Returns whether `status` is
// kStatusOk, reporting nothing then.
bool ReportRefusal(const Status& status) {
    if (IsOk(status)) {
        return true;
    }
    ReportDiagnostic("FAIL: " + status.reason);
    runState.refusal = status.reason;
    AppendFailNote();
    return false;
}

}  // namespace

bool ReturnNumberAccepted() {
    if (!runState.returnNumberRefused) {
        return true;
    }
    // The diagnostics open with the file and the number of every check,
    // this one's number as it was written, since none was taken.
    ReportDiagnostic("requirements file: " + runState.requirementsPath + ", return number '" +
                     runState.returnNumberText + "'");
    return ReportRefusal({kStatusRefused, "the return number '" + runState.returnNumberText +
                                              "' is not a whole number"});
}

bool RequirementsLoaded() {
    ReportDiagnostic("requirements file: " + runState.requirementsPath + ", return number " +
                     std::to_string(runState.returnNumber));
    SealNotes notes;
    const Status loaded = LoadRequirements(runState.requirementsPath, runState.returnNumber, notes);
    for (const SealMessage& message : notes.messages) {
        ReportCodecMessage(message.text, message.times);
    }
    return ReportRefusal(loaded);
}

bool LatencyLogScanned(std::size_t blockSize, ScanPaths paths, long long* blocksReadWhole,
                       ScanCopy* copy) {
    const Status scanned = ScanLatencyLog(blockSize, paths, blocksReadWhole, copy);
    if (scanned.code != kStatusNotRun) {
        return ReportRefusal(scanned);
    }
    runState.notRunReason = scanned.reason;
    ReportDiagnostic("tests not run: " + runState.notRunReason);
    runState.testsNotRun = true;
    ShowNotRunNotice();
    return false;
}

std::string JudgeRuns() {
    const Judgement judgement = JudgeCheck();
    for (const std::string& fact : JudgementFacts(judgement, runState.verbose)) {
        ReportDiagnostic(fact);
    }
    if (judgement.outcome == kOutcomeNotRun) {
        runState.testsNotRun = true;
    } else {
        runState.passed = judgement.outcome == kOutcomePass;
    }
    return AppendedVerdict(judgement);
}

void EvaluateRuns() {
    const std::string text = JudgeRuns();
    // One append for the whole text: a check of 400 tests opens the log
    // once, not once per block.
    if (!text.empty()) {
        AppendOutcome(text);
    }
    if (runState.testsNotRun) {
        ShowNotRunNotice();
    }
}

void WriteResultLog(ResultLogCopy* copy) {
    const Status replaced = copy != nullptr ? ReplaceResultLog(*copy) : ReplaceResultLog();
    const std::string line = "result log: " + runState.resultLogPath;
    switch (replaced.code) {
        case kStatusOk:
            ReportDiagnostic(line + " written");
            return;
        case kStatusSkipped:
            ReportDiagnostic(line + " left alone (" + replaced.reason + ")");
            return;
        default:
            runState.writeFailed = true;
            ReportDiagnostic(line + " not written: " + replaced.reason);
            return;
    }
}

std::string WriteReportIfAsked() {
    if (!runState.reportAsked) {
        return "";
    }
    const Status replaced = ReplaceReport();
    std::string fact = "report: " + runState.reportPath;
    if (IsOk(replaced)) {
        fact += " written";
    } else {
        runState.writeFailed = true;
        fact += " not written: " + replaced.reason;
    }
    ReportDiagnostic(fact);
    return fact;
}
