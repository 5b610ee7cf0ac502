#include "tools/latseal_judge.h"

#include <cstdio>

#include "platform/process_env.h"
#include "run/command_line.h"
#include "run/dry_run.h"
#include "state/run_state.h"
#include "tools/latseal_commands.h"
#include "tools/latseal_files.h"

namespace {

bool judging = false;

constexpr char kJudgeDescription[] =
    "Judges alpcilat.log in the current directory as 'latcheck --dry-run' does,\n"
    "changing no file but the -j report: the table, the text the check would\n"
    "append and the verdict on standard output, the diagnostics on standard\n"
    "error. Exit status: 0 PASS, 1 FAIL (a test fell short), 2 tests not run,\n"
    "3 FAIL because the check could not judge; 2 for a wrong command line.\n";

// The usage of latseal judge: the checker's options but those a judge
// always has (it changes no file and exits with the outcome's status).
std::string JudgeUsage() {
    return OptionsSynopsis("Usage: latseal judge", {kOptionDryRun, kOptionExitStatus}) +
           kJudgeDescription;
}

// Answers a command line that asks for no judgement. Returns the exit status.
int AnswerRequest(const CommandLine& line) {
    switch (line.request) {
        case kRequestHelp:
            std::fputs(JudgeUsage().c_str(), stdout);
            return kExitOk;
        case kRequestVersion:
            std::printf("latseal %s\n", LATCHECK_VERSION);
            return kExitOk;
        default:
            std::fprintf(stderr, "latseal: %s\n%s", RefusalText(line).c_str(),
                         JudgeUsage().c_str());
            return kUsageRefused;
    }
}

}  // namespace

int JudgeCommand(const std::vector<std::string>& words) {
    ResetRunState();
    judging = true;
    runState.dryRun = true;
    const CommandLine line =
        ParseOptionWords(words, OptionLeads(), CurrentDirectoryPath(), DirectorySeparator());
    if (line.request != kRequestCheck) {
        judging = false;
        return AnswerRequest(line);
    }
    runState.dryRun = true;
    std::string report;
    const int status = JudgeWithoutChanges(report);
    // The sealed-file code's messages are said as latseal says them, with
    // the kit they concern, not as the check's diagnostics lines.
    SealNotes met;
    for (const CodecMessage& message : runState.codecMessages) {
        met.messages.push_back(SealMessage{message.text, message.times});
    }
    HoldCodecMessages(met);
    SayCodecMessages(runState.requirementsPath);
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    if (!DiagnosticsStayQuiet(true)) {
        for (const std::string& fact : runState.diagnostics) {
            std::fprintf(stderr, "%s\n", fact.c_str());
        }
    }
    judging = false;
    return status;
}

bool JudgeAtWork() {
    return judging;
}
