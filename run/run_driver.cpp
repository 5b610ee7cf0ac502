#include "run/run_driver.h"

#include "platform/file_ops.h"
#include "platform/status_window.h"
#include "requirements/requirements_loader.h"
#include "results/latency_scan.h"
#include "results/verdict.h"
#include "run/command_line.h"
#include "run/run_state.h"

void CreateStatusWindow(void* instance, int showMode) {
    runState.statusWindow = OpenStatusWindow(instance, showMode);
}

int RunChecker(void* instance, int showMode) {
    ResetRunState();
    CreateStatusWindow(instance, showMode);
    ParseCommandLine();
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
