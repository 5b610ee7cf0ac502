#include "run/run_driver.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/debug_output.h"
#include "platform/file_ops.h"
#include "platform/status_window.h"
#include "requirements/requirements_loader.h"
#include "results/latency_scan.h"
#include "results/verdict.h"
#include "run/command_line.h"
#include "run/run_state.h"

namespace {

constexpr int kExitUsage = 2;

// Answers a command line that asks for something other than a check,
// touching no file. Returns the exit status.
int AnswerRequest(const CommandLine& line) {
    switch (line.request) {
        case kRequestHelp:
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        case kRequestVersion:
            std::printf("latcheck %s\n", LATCHECK_VERSION);
            return 0;
        case kRequestBadNumber:
            std::fprintf(stderr,
                         "latcheck: the return number '%s' is not a whole number\n"
                         "Usage: latcheck [-i REQUIREMENTS] [-l RESULT_LOG] [-r N] [--verbose] "
                         "[--dry-run]\n"
                         "Try 'latcheck --help' for more.\n",
                         line.unknownWord.c_str());
            return kExitUsage;
        default:
            std::fprintf(stderr,
                         "latcheck: unknown option '%s'\n"
                         "Usage: latcheck [-i REQUIREMENTS] [-l RESULT_LOG] [-r N] [--verbose] "
                         "[--dry-run]\n"
                         "Try 'latcheck --help' for more.\n",
                         line.unknownWord.c_str());
            return kExitUsage;
    }
}

// Whether the return number can be judged: false, after the reason line and
// the FAIL note, when its value was not a whole number. A typo in a harness
// script must not judge section 0 instead of the section meant.
bool ReturnNumberAccepted() {
    if (!runState.returnNumberRefused) {
        return true;
    }
    ReportDiagnostic("FAIL: the return number '" + runState.returnNumberText +
                     "' is not a whole number");
    AppendFailNote();
    return false;
}

// Begins the copy of the latency log over the result log, so that the copy
// of what the log holds now runs beside the scan.
void StartResultLogCopy(CopyAhead& copy) {
    StartCopyAhead(kLatencyLogName, runState.resultLogPath, copy);
}

// Makes the result log a copy of the latency log, unless the check ended
// without a verdict, and records which. `copy` is the copy begun early, when
// `started`.
void WriteResultLog(CopyAhead& copy, bool started) {
    const std::string& path = runState.resultLogPath;
    if (runState.testsNotRun) {
        if (started) {
            FinishCopyAhead(copy, false);
        }
        ReportDiagnostic("result log: " + path + " left alone (tests not run)");
        return;
    }
    const FileErrorWatch watch;
    errno = 0;
    if (started ? FinishCopyAhead(copy, true) : CopyFileOver(kLatencyLogName, path)) {
        ReportDiagnostic("result log: " + path + " written");
        return;
    }
    runState.writeFailed = true;
    ReportDiagnostic("result log: " + path + " not written: " + FileErrorSince(watch, errno));
}

std::string VerdictFact() {
    if (runState.testsNotRun) {
        return "verdict: tests not run";
    }
    return runState.passed ? "verdict: PASS" : "verdict: FAIL";
}

// Sends the recorded facts to the diagnostics channel, one line each. Where
// that channel is standard error, a PASS stays silent unless asked for.
void SendDiagnostics() {
    if (DebugChannelIsStandardError() && runState.passed && !runState.verbose &&
        !runState.writeFailed) {
        return;
    }
    for (const std::string& line : runState.diagnostics) {
        SendDebugMessage(line + "\n");
    }
}

constexpr int kExitDryRunFail = 1;
constexpr int kExitDryRunNotRun = 2;

// The dry run's report on standard output: the table, the verdict, the exact
// text the check would append and what would become of the result log.
void PrintDryRunReport(const std::string& appended) {
    std::string report = "dry run: no file was changed\n";
    for (int i = 0; i < testTable.count; ++i) {
        report += TestTableLine(testTable.records[i]) + "\n";
    }
    report += VerdictFact() + "\n";
    if (appended.empty()) {
        report += std::string("the check would append nothing to ") + kLatencyLogName + "\n";
    } else {
        report += "the check would append these " + std::to_string(appended.size()) + " bytes to " +
                  kLatencyLogName + ", between the marker lines:\n";
        report += "----- begin -----\n" + appended;
        if (appended.back() != '\n') {
            report += "\n(no line end after the last line)\n";
        }
        report += "----- end -----\n";
    }
    const std::string& path = runState.resultLogPath;
    if (runState.testsNotRun) {
        report += "the notice \"" + std::string(kNotRunCaption) + "\" would be shown\n";
        report += "result log: " + path + " would be left alone (tests not run)\n";
    } else {
        report += "result log: " + path + " would be written (a copy of " + kLatencyLogName +
                  " with the text above)\n";
    }
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
}

// A check that changes no file: the requirements are read in memory, the
// latency log is only read, nothing is appended or copied. Returns 0 for a
// PASS, 1 for a FAIL, 2 for tests not run.
int RunDryCheck() {
    ClearTestTable();
    std::string appended;
    if (ReturnNumberAccepted() && LoadRequirements() && ScanLatencyLog()) {
        appended = JudgeRuns();
    }
    appended = runState.dryRunAppended + appended;
    ReportDiagnostic(VerdictFact());
    PrintDryRunReport(appended);
    SendDiagnostics();
    if (runState.testsNotRun) {
        return kExitDryRunNotRun;
    }
    return runState.passed ? 0 : kExitDryRunFail;
}

// Destroys the status window, if any; the run has none from here on.
void CloseRunWindow() {
    CloseStatusWindow(runState.statusWindow);
    runState.statusWindow = nullptr;
}

}  // namespace

void CreateStatusWindow(void* instance, int showMode) {
    runState.statusWindow = OpenStatusWindow(instance, showMode);
}

int RunChecker(void* instance, int showMode) {
    ResetRunState();
    CreateStatusWindow(instance, showMode);
    const CommandLine line = ParseCommandLine();
    if (line.request != kRequestCheck) {
        CloseRunWindow();
        const int status = AnswerRequest(line);
        std::fflush(stdout);
        return status;
    }
    if (runState.dryRun) {
        const int status = RunDryCheck();
        CloseRunWindow();
        return status;
    }
    ClearTestTable();
    // Each stage that fails has already reported its outcome. The result
    // log's copy of the latency log begins once the requirements are read
    // (the latency log only grows from then on) and runs beside the scan.
    CopyAhead resultCopy;
    bool copyStarted = false;
    if (ReturnNumberAccepted() && LoadRequirements()) {
        StartResultLogCopy(resultCopy);
        copyStarted = true;
        if (ScanLatencyLog()) {
            EvaluateRuns();
        }
    }
    ReportDiagnostic(VerdictFact());
    // The result log is a copy of the judged log, made after a FAIL as after
    // a PASS; a check that ended without a verdict leaves it as it was.
    WriteResultLog(resultCopy, copyStarted);
    CloseRunWindow();
    SendDiagnostics();
    return 0;
}
