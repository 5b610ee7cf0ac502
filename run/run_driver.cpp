#include "run/run_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/debug_output.h"
#include "platform/file_ops.h"
#include "platform/status_window.h"
#include "requirements/requirements_loader.h"
#include "results/latency_scan.h"
#include "results/verdict.h"
#include "run/command_line.h"
#include "run/result_log.h"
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
    if (runState.testsNotRun) {
        report += "the notice \"" + std::string(kNotRunCaption) + "\" would be shown\n";
    }
    report += ResultLogForecast() + "\n";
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

// Copies `text` into `to` from `at` on, as far as `size` allows; returns
// the position after it. Allocates nothing.
std::size_t Put(char* to, std::size_t size, std::size_t at, const char* text) {
    while (*text != '\0' && at + 1 < size) {
        to[at++] = *text++;
    }
    to[at] = '\0';
    return at;
}

// The process's new-handler: see GuardAgainstWantOfMemory.
void EndForWantOfMemory() {
    std::set_new_handler(nullptr);
    if (runState.checkAsked && !runState.dryRun && !runState.outcomeWritten) {
        static char note[sizeof kFailText + 4];
        std::size_t length = Put(note, sizeof note, 0, TextModeConvertsLineEnds() ? "\r\n" : "\n");
        length = Put(note, sizeof note, length, kFailText);
        if (!AppendWithoutMemory(kLatencyLogName, note, length)) {
            SendDebugMessageWithoutMemory("latcheck: cannot append to alpcilat.log\n");
        }
    }
    if (runState.checkAsked) {
        SendDebugMessageWithoutMemory(
            "latcheck: FAIL: not enough memory to go on with the check\n"
            "latcheck: verdict: FAIL\n");
    }
    if (runState.checkAsked && !runState.dryRun) {
        static char line[512];
        std::size_t length = Put(line, sizeof line, 0, "latcheck: result log: ");
        length = Put(line, sizeof line, length, runState.resultLogPath.c_str());
        Put(line, sizeof line, length, " not written: not enough memory\n");
        SendDebugMessageWithoutMemory(line);
    }
    if (!runState.checkAsked) {
        SendDebugMessageWithoutMemory("latcheck: not enough memory\n");
    }
    std::_Exit(runState.dryRun ? kExitDryRunFail : 0);
}

// Whether the command-line word `word` asks for something else than a
// check, or for a check that changes no file.
bool AsksForNoCheck(const char* word) {
    return word[0] == '-' && word[1] == '-' && std::strcmp(word, "--verbose") != 0;
}

}  // namespace

void GuardAgainstWantOfMemory(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (AsksForNoCheck(argv[i])) {
            runState.checkAsked = false;
        }
    }
    std::set_new_handler(EndForWantOfMemory);
}

void CreateStatusWindow(void* instance, int showMode) {
    runState.statusWindow = OpenStatusWindow(instance, showMode);
}

int RunChecker(void* instance, int showMode) {
    const bool checkAsked = runState.checkAsked;
    ResetRunState();
    runState.checkAsked = checkAsked;
    CreateStatusWindow(instance, showMode);
    const CommandLine line = ParseCommandLine();
    runState.checkAsked = line.request == kRequestCheck && !runState.dryRun;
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
    // Each stage that fails has already reported its outcome.
    if (ReturnNumberAccepted() && LoadRequirements() && ScanLatencyLog()) {
        EvaluateRuns();
    }
    ReportDiagnostic(VerdictFact());
    // The result log is a copy of the judged log, made after a FAIL as after
    // a PASS; a check that ended without a verdict leaves it as it was.
    WriteResultLog();
    CloseRunWindow();
    SendDiagnostics();
    return 0;
}
