#include "run/run_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/debug_output.h"
#include "platform/file_ops.h"
#include "platform/notice_box.h"
#include "platform/process_env.h"
#include "platform/status_window.h"
#include "requirements/requirements_loader.h"
#include "results/latency_scan.h"
#include "results/verdict.h"
#include "run/command_line.h"
#include "run/dry_run.h"
#include "run/report_file.h"
#include "run/result_log.h"
#include "state/run_state.h"

namespace {

// The short usage shown with a refused command line.
constexpr char kShortUsage[] =
    "Usage: latcheck [-i REQUIREMENTS] [-l RESULT_LOG] [-r N] [-j REPORT] [--verbose] "
    "[--dry-run]\n"
    "Try 'latcheck --help' for more.\n";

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
        case kRequestBadNumber:
            ShowMessageText("latcheck",
                            "latcheck: the return number '" + line.unknownWord +
                                "' is not a whole number\n" + kShortUsage,
                            kMessageRefusal);
            return kUsageRefused;
        default:
            ShowMessageText("latcheck",
                            "latcheck: unknown option '" + line.unknownWord + "'\n" + kShortUsage,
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
    std::_Exit(runState.dryRun ? kDryRunRefused : 0);
}

// Whether the option word `word` (a lead and a letter) is one whose value
// may be the next word: a value option with nothing joined to it.
bool TakesNextWord(const char* word) {
    if (std::strchr("ilrj", word[1]) == nullptr) {
        return false;
    }
    for (const char* at = word + 2; *at != '\0'; ++at) {
        if (*at != ' ' && *at != '\t') {
            return false;
        }
    }
    return true;
}

// Whether the command-line word `word` asks for something else than a
// check (help, the version, a usage error), or for a check that changes no
// file: a long option other than --verbose, or an option word of another
// letter than those of the settings.
bool AsksForNoCheck(const char* word) {
    if (word[0] != '-' || word[1] == '\0') {
        return false;
    }
    if (word[1] == '-') {
        return std::strcmp(word, "--verbose") != 0;
    }
    return std::strchr("ilrj", word[1]) == nullptr;
}

// Whether the one-text command line `line` holds a word that asks for no
// check: one starting with "--" (other than --verbose) or "/?", at the start
// of a word and outside quotes. Allocates nothing.
bool LineAsksForNoCheck(const char* line) {
    bool quoted = false;
    for (const char* at = line; *at != '\0'; ++at) {
        const bool wordStart = at == line || at[-1] == ' ' || at[-1] == '\t';
        if (wordStart && !quoted && at[0] == '/' && at[1] == '?') {
            return true;
        }
        if (wordStart && !quoted && at[0] == '-' && at[1] == '-') {
            const std::size_t length = std::strcspn(at, " \t");
            if (length != 9 || std::strncmp(at, "--verbose", 9) != 0) {
                return true;
            }
        }
        quoted = *at == '"' ? !quoted : quoted;
    }
    return false;
}

}  // namespace

void GuardAgainstWantOfMemory(int argc, char** argv) {
    const char* line = CommandLineWithoutMemory();
    if (line != nullptr && LineAsksForNoCheck(line)) {
        runState.checkAsked = false;
    }
    bool value = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        const bool isValue = value;
        value = false;
        // A long option counts wherever it stands; the value of an option
        // is no option word, whatever it looks like.
        const bool longOption = word[0] == '-' && word[1] == '-';
        if ((longOption || !isValue) && AsksForNoCheck(word)) {
            runState.checkAsked = false;
        } else if (!longOption && !isValue && word[0] == '-' && word[1] != '\0') {
            value = TakesNextWord(word);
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
        return RunDryCheck();
    }
    ClearTestTable();
    // Each stage that fails has already reported its outcome.
    if (ReturnNumberAccepted() && LoadRequirements() && ScanLatencyLog()) {
        EvaluateRuns();
    }
    // A verdict the latency log does not hold is no verdict the harness
    // can read: it is said so.
    ReportDiagnostic(runState.notRecorded.empty()
                         ? VerdictFact()
                         : VerdictFact() + ", not recorded: " + runState.notRecorded);
    // The result log is a copy of the judged log, made after a FAIL as after
    // a PASS; a check that ended without a verdict leaves it as it was.
    WriteResultLog();
    WriteReportIfAsked();
    CloseRunWindow();
    SendDiagnostics();
    return 0;
}
