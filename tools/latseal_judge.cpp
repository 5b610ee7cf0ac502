#include "tools/latseal_judge.h"

#include <cstddef>
#include <cstdio>
#include <utility>

#include "platform/file_ops.h"
#include "platform/process_env.h"
#include "run/command_line.h"
#include "run/dry_run.h"
#include "state/run_state.h"
#include "tools/latseal_commands.h"
#include "tools/latseal_files.h"
#include "tools/latseal_outcome.h"
#include "tools/latseal_sign.h"

namespace {

// True from the reset of runState until the judgement's output is written; both ways out of
// JudgeCommand must clear it, since JudgeAtWork reports it.
bool judging = false;

constexpr char kJudgeDescription[] =
    "Judges alpcilat.log in the current directory as 'latcheck --dry-run' does,\n"
    "changing no file but the -j report: the table, the text the check would\n"
    "append and the verdict on standard output, the diagnostics on standard\n"
    "error. Exit status: 0 PASS, 1 FAIL (a test fell short), 2 tests not run,\n"
    "3 FAIL because the check could not judge; 2 for a wrong command line.\n"
    "-p PUB, before the other options: also check the kit's signature (KIT.sig)\n"
    "against the public key PUB and say its state on standard error; a kit\n"
    "whose signature is missing or bad is not judged (status 3).\n";

// The usage of latseal judge: the checker's options but those a judge
// always has (it changes no file and exits with the outcome's status).
std::string JudgeUsage() {
    return OptionsSynopsis("Usage: latseal judge", {kOptionDryRun, kOptionExitStatus}) +
           kJudgeDescription;
}

// The usage, its last line end left off, as a line of `said` after a
// refusal of the command line.
void AddUsage(Outcome& said) {
    std::string usage = JudgeUsage();
    usage.pop_back();
    said.lines.push_back(std::move(usage));
}

// Answers a command line that asks for no judgement; a refusal and the
// usage go into `said`. Returns the exit status.
int AnswerRequest(const CommandLine& line, Outcome& said) {
    switch (line.request) {
        case kRequestHelp:
            std::fputs(JudgeUsage().c_str(), stdout);
            return kExitOk;
        case kRequestVersion:
            std::printf("latseal %s\n", LATCHECK_VERSION);
            return kExitOk;
        default:
            said.lines.push_back("latseal: " + RefusalText(line));
            AddUsage(said);
            return kUsageRefused;
    }
}

// Takes "-p PUB", when the words start with it, off `words` into
// `publicKey`. Returns false, with why in `said`, when PUB is missing.
bool TakePublicKey(std::vector<std::string>& words, std::string& publicKey, Outcome& said) {
    if (words.empty() || (words.front() != "-p" && !words.front().starts_with("-p"))) {
        return true;
    }
    publicKey = words.front().substr(2);
    std::size_t taken = 1;
    if (publicKey.empty() && words.size() > 1) {
        publicKey = words[1];
        taken = 2;
    }
    if (publicKey.empty()) {
        said.lines.push_back("latseal: '-p' needs a key file");
        AddUsage(said);
        return false;
    }
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(taken));
    return true;
}

// Says in `said` the state of the signature of the kit `path` by one of the
// keys of -p or the trust store, when there are any. Returns
// whether the judgement may go on: not when the key of -p or the store
// cannot be read, nor when -p was given and the signature is not good (a
// check that trusts the key would refuse the kit). A store's refusal is the
// check's own to make, and it makes it.
bool SaySignature(const std::string& path, const std::string& publicKey, Outcome& said) {
    std::vector<TrustedKey> keys;
    if (!KeysForSignature(publicKey, keys, said)) {
        SayReasonNow(said);
        return false;
    }
    if (keys.empty()) {
        return true;
    }
    std::string kit;
    std::string reason;
    std::string line = "signature: not checked";
    SignatureOutcome outcome = kSignatureUnchecked;
    if (!ReadFileForSignature(path, kit, reason)) {
        Warn(said, path, "cannot read: " + reason);
    } else {
        outcome = CheckSignatureOf(path, path, kit, keys, line, said);
    }
    Warn(said, path, line);
    return publicKey.empty() || outcome == kSignatureFoundGood;
}

}  // namespace

int JudgeCommand(const std::vector<std::string>& given, const Reporter& to, Outcome& said) {
    ResetRunState();
    std::vector<std::string> words = given;
    std::string publicKey;
    if (!TakePublicKey(words, publicKey, said)) {
        return kUsageRefused;
    }
    judging = true;
    runState.dryRun = true;
    const CommandLine line =
        ParseOptionWords(words, OptionLeads(), CurrentDirectoryPath(), DirectorySeparator());
    if (line.request != kRequestCheck) {
        judging = false;
        return AnswerRequest(line, said);
    }
    if (!SaySignature(runState.requirementsPath, publicKey, said)) {
        judging = false;
        return kDryRunRefused;
    }
    // The signature's state is said before the judgement, which may need
    // more memory than is left.
    SayLinesNow(said, to);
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
    for (const std::string& message : TakeCodecMessages()) {
        said.lines.push_back("latseal: " + runState.requirementsPath + ": " + message);
    }
    // A judgement that could not be shown is none: it says why and exits as
    // a check that could not judge.
    // What was said so far goes before the judgement, the diagnostics after.
    SayLinesNow(said, to);
    std::string reason;
    const bool shown = OkOrReason(WriteStreamBytes(stdout, report.data(), report.size()), reason);
    if (!DiagnosticsStayQuiet(true)) {
        said.lines.insert(said.lines.end(), runState.diagnostics.begin(),
                          runState.diagnostics.end());
    }
    judging = false;
    if (!shown) {
        Settle(said, "(standard output)",
               StatusOf(kStatusFailed, "could not write the judgement: " + reason));
        return kDryRunRefused;
    }
    return status;
}

bool JudgeAtWork() {
    return judging;
}
