#include "run/run_driver.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/debug_output.h"
#include "platform/file_ops.h"
#include "platform/notice_box.h"
#include "platform/process_env.h"
#include "platform/status_window.h"
#include "run/check_steps.h"
#include "run/command_line.h"
#include "run/dry_run.h"
#include "run/report_file.h"
#include "state/run_state.h"

namespace {

// Answers a command line that asks for something other than a check,
// touching no file: shown to the user (on standard output or error, or in a
// message box where there is no console). Returns the exit status.
int AnswerRequest(const CommandLine& line) {
    switch (line.request) {
        case kRequestHelp:
            ShowMessageText("latcheck", UsageText(), kMessageInformation);
            return 0;
        case kRequestVersion:
            ShowMessageText("latcheck", std::string("latcheck ") + LATCHECK_VERSION + "\n",
                            kMessageInformation);
            return 0;
        default:
            ShowMessageText("latcheck", "latcheck: " + RefusalText(line) + "\n" + ShortUsage(),
                            kMessageRefusal);
            return kUsageRefused;
    }
}

// Sends one diagnostics line (a DiagnosticTaker). A message of the
// sealed-file code is, on standard error, a line of the checker's own,
// behind its prefix, so that an operator can tell whose it is; on the
// debugger channel it goes as the code worded it, which is what viewers of
// that channel have always been shown.
void SendDiagnosticLine(void*, const std::string& line, bool codec) {
    if (!codec) {
        SendDebugMessage(line + "\n");
    } else if (DebugChannelIsStandardError()) {
        SendDebugMessage(CodecDiagnosticLine(line) + "\n");
    } else {
        SendDebugMessage(line);
    }
}

// Sends the recorded facts to the diagnostics channel, one line each, with
// the messages of the sealed-file code in the places they were met. Where
// that channel is standard error, a PASS stays silent unless asked for.
void SendDiagnostics() {
    if (DiagnosticsStayQuiet(DebugChannelIsStandardError())) {
        return;
    }
    ForEachDiagnostic(SendDiagnosticLine, nullptr);
}

// Destroys the status window, if any; the run has none from here on.
void CloseRunWindow() {
    CloseStatusWindow(runState.statusWindow);
    runState.statusWindow = nullptr;
}

// A check that changes no file but the report: see JudgeWithoutChanges. Its
// report is shown to the user. Returns its exit status.
int RunDryCheck() {
    std::string report;
    const int status = JudgeWithoutChanges(report);
    CloseRunWindow();
    ShowMessageText("latcheck dry run", report, kMessageInformation);
    SendDiagnostics();
    return status;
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

// What reading the command line and a report of some 400 tests take to
// render and write, several times over: set aside when the process starts,
// kept by a check that asked for -j, and given back when memory runs out,
// so that the check can still replace the report of an earlier check (or the
// one that stands in for its own) with one that says why it ended.
constexpr std::size_t kReportReserveBytes = 1024 * 1024;
void* reportReserve = nullptr;

// Sets the report reserve aside: as much of kReportReserveBytes as there is,
// down to a sixty-fourth of it, which still holds the report of a small kit.
void ReserveMemoryForReport() {
    for (std::size_t bytes = kReportReserveBytes;
         reportReserve == nullptr && bytes >= kReportReserveBytes / 64; bytes /= 4) {
        reportReserve = std::malloc(bytes);
    }
}

// Gives the report reserve back.
void FreeReportReserve() {
    std::free(reportReserve);
    reportReserve = nullptr;
}

// Whether the want-of-memory handler is writing the report.
bool writingReport = false;

// The arguments main() received (see RunChecker), for the want-of-memory
// handler, which is called with none and may have to read the command line
// before RunChecker read it.
struct HandlerArguments {
    int argc = 0;
    char** argv = nullptr;
};
HandlerArguments handlerArguments;

// Says, allocating nothing, that the report could not be written when memory
// ran out again while the handler wrote it: naming it when the command line
// was read, else saying that not even that could be done.
void SayReportNotWritten() {
    if (!runState.commandLineRead) {
        SendDebugMessageWithoutMemory(
            "latcheck: no report written: not enough memory to read the command line\n");
        return;
    }
    static char line[512];
    std::size_t length = Put(line, sizeof line, 0, "latcheck: report: ");
    length = Put(line, sizeof line, length, runState.reportPath.c_str());
    Put(line, sizeof line, length, " not written: not enough memory\n");
    SendDebugMessageWithoutMemory(line);
}

// Writes the report of a check that memory ran out for, with the reserve
// given back: a refusal for want of memory, the verdict FAIL. Memory may
// have run out before the command line was read, which then is read now, to
// know whether and where a report is asked for. Sends what became of it.
void WriteReportForWantOfMemory() {
    FreeReportReserve();
    writingReport = true;
    if (!runState.commandLineRead &&
        (ParseCommandLine(handlerArguments.argc, handlerArguments.argv).request != kRequestCheck ||
         runState.dryRun)) {
        return;
    }
    if (!runState.reportAsked) {
        return;
    }
    runState.refusal = "not enough memory to go on with the check";
    ReportDiagnostic("FAIL: " + runState.refusal);
    ReportDiagnostic("verdict: FAIL");
    const std::string fact = "latcheck: " + WriteReportIfAsked() + "\n";
    SendDebugMessageWithoutMemory(fact.c_str());
}

// The process's new-handler: see GuardAgainstWantOfMemory.
void EndForWantOfMemory() {
    // Memory may run out again while the report is written: the check then
    // ends with what it has said so far, the report that stands in for its
    // own left in place.
    static bool ending = false;
    if (ending) {
        if (writingReport) {
            SayReportNotWritten();
        }
        RemoveWorkFilesWithoutMemory();
        std::_Exit(runState.dryRun ? kDryRunRefused : 0);
    }
    ending = true;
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
        // Memory may run out before the command line named the result log;
        // the line then names none rather than an empty one.
        static char line[512];
        const char* path = runState.resultLogPath.c_str();
        std::size_t length = Put(line, sizeof line, 0, "latcheck: result log");
        length = Put(line, sizeof line, length, *path != '\0' ? ": " : "");
        length = Put(line, sizeof line, length, path);
        Put(line, sizeof line, length, " not written: not enough memory\n");
        SendDebugMessageWithoutMemory(line);
    }
    if (!runState.checkAsked) {
        SendDebugMessageWithoutMemory("latcheck: not enough memory\n");
    }
    if (runState.checkAsked && !runState.dryRun) {
        WriteReportForWantOfMemory();
    }
    // The result log's work file, made before the scan, would outlive the
    // check where it has a name.
    RemoveWorkFilesWithoutMemory();
    std::_Exit(runState.dryRun ? kDryRunRefused : 0);
}

}  // namespace

void GuardAgainstWantOfMemory(int argc, char** argv) {
    handlerArguments = HandlerArguments{argc, argv};
    const char* line = CommandLineWithoutMemory();
    const bool noCheck = line != nullptr ? TextAsksForNoCheck(line, OptionLeads())
                                         : ArgumentsAskForNoCheck(argc, argv, OptionLeads());
    if (noCheck) {
        runState.checkAsked = false;
    }
    std::set_new_handler(EndForWantOfMemory);
    if (!noCheck) {
        ReserveMemoryForReport();
    }
}

void CreateStatusWindow(void* instance, int showMode) {
    runState.statusWindow = OpenStatusWindow(instance, showMode);
}

int RunChecker(int argc, char** argv, void* instance, int showMode) {
    const bool checkAsked = runState.checkAsked;
    ResetRunState();
    runState.checkAsked = checkAsked;
    handlerArguments = HandlerArguments{argc, argv};
    CreateStatusWindow(instance, showMode);
    const CommandLine line = ParseCommandLine(argc, argv);
    runState.commandLineRead = true;
    runState.checkAsked = line.request == kRequestCheck && !runState.dryRun;
    if (!runState.checkAsked || !runState.reportAsked) {
        FreeReportReserve();
    }
    if (line.request != kRequestCheck) {
        CloseRunWindow();
        const int status = AnswerRequest(line);
        std::fflush(stdout);
        return status;
    }
    if (runState.dryRun) {
        return RunDryCheck();
    }
    // Before anything that can fail, so that a check that never finishes
    // leaves no earlier report to be read as its own.
    StartReportIfAsked();
    ClearTestTable();
    // Each step that fails has already reported its outcome. The result log
    // is written from the bytes the scan reads, so that the log is read once
    // (ResultLogCopy); a check refused before the scan copies it whole.
    ResultLogCopy copy;
    if (ReturnNumberAccepted() && RequirementsLoaded()) {
        PrepareResultLogCopy(copy);
        if (LatencyLogScanned(kLineBlockSize, kWholeBlocksWherePaying, nullptr,
                              copy.streaming ? &copy.scan : nullptr)) {
            EvaluateRuns();
        }
    }
    ReportDiagnostic(VerdictFact());
    // The result log is a copy of the judged log, made after a FAIL as after
    // a PASS; a check that ended without a verdict leaves it as it was.
    WriteResultLog(&copy);
    WriteReportIfAsked();
    CloseRunWindow();
    SendDiagnostics();
    // A harness reads the outcome from the files, whatever the status; only
    // a caller that asks for the status gets it.
    return runState.exitStatus ? OutcomeStatus() : 0;
}
