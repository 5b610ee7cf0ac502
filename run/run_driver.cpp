#include "run/run_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Copies the latency log over the result log, unless the check ended without
// a verdict, and records which.
void WriteResultLog() {
    const std::string& path = runState.resultLogPath;
    if (runState.testsNotRun) {
        ReportDiagnostic("result log: " + path + " left alone (tests not run)");
        return;
    }
    errno = 0;
    if (CopyFileOver(kLatencyLogName, path)) {
        ReportDiagnostic("result log: " + path + " written");
    } else {
        ReportDiagnostic("result log: " + path +
                         " not written: " + (errno != 0 ? std::strerror(errno) : "unknown error"));
    }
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
    if (DebugChannelIsStandardError() && runState.passed && !runState.verbose) {
        return;
    }
    for (const std::string& line : runState.diagnostics) {
        SendDebugMessage(line + "\n");
    }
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
        CloseStatusWindow(runState.statusWindow);
        runState.statusWindow = nullptr;
        const int status = AnswerRequest(line);
        std::fflush(stdout);
        return status;
    }
    ClearTestTable();
    // Each stage that fails has already reported its outcome.
    if (LoadRequirements() && ScanLatencyLog()) {
        EvaluateRuns();
    }
    ReportDiagnostic(VerdictFact());
    // The result log is a copy of the judged log, made after a FAIL as after
    // a PASS; a check that ended without a verdict leaves it as it was.
    WriteResultLog();
    CloseStatusWindow(runState.statusWindow);
    runState.statusWindow = nullptr;
    SendDiagnostics();
    return 0;
}
