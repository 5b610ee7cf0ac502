#include "run/run_driver.h"

#include <cstdio>
#include <string>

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
    // The result log is a copy of the judged log, made after a FAIL as after
    // a PASS; a check that ended without a verdict leaves it as it was.
    // Nobody is there to hear of a failed copy.
    if (!runState.testsNotRun) {
        CopyFileOver(kLatencyLogName, runState.resultLogPath);
    }
    CloseStatusWindow(runState.statusWindow);
    runState.statusWindow = nullptr;
    return 0;
}
