// latseal: seals, unseals, shows, checks, lints and signs requirements files,
// with the same code the checker reads them with, so that a kit sealed here
// is read by a check exactly as its text says.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process_env.h"
#include "run/dry_run.h"
#include "tools/latseal_commands.h"
#include "tools/latseal_files.h"
#include "tools/latseal_judge.h"
#include "tools/latseal_outcome.h"
#include "tools/latseal_sign.h"

namespace {

void PrintUsage(std::FILE* to) {
    std::fputs(
        "Usage: latseal COMMAND FILE...\n"
        "Seal, unseal and read sealed requirements files.\n"
        "\n"
        "Commands:\n"
        "  seal [--strict] [-o OUT [-f]] FILE...\n"
        "                           seal plain text files in place, or one file into\n"
        "                           OUT, after writing the lint report of each to\n"
        "                           standard error\n"
        "  unseal [-o OUT [-f]] FILE...\n"
        "                           turn sealed files back into plain text, in place,\n"
        "                           or one file into OUT\n"
        "  show FILE                write the plain text of a sealed file to standard\n"
        "                           output\n"
        "  check [-p PUB] FILE      decode the whole file, writing nothing, and print\n"
        "                           \"sealed\", \"not sealed\" or \"damaged\" (cut short\n"
        "                           or broken); exit 0 when sealed, 1 when not or\n"
        "                           damaged, 2 when the file cannot be opened\n"
        "  lint [-p PUB] FILE       report problems in a requirements file, plain or\n"
        "                           sealed, one line FILE:LINE: message each; exit 0\n"
        "                           when there is none, 1 when there are, 2 when the\n"
        "                           file cannot be opened, read or unsealed\n"
        "  keygen NAME              make a P-256 key pair: NAME.key (private, owner\n"
        "                           only) and NAME.pub; never over existing files\n"
        "  sign -k KEY FILE...      write FILE.sig, the signature of FILE's bytes by\n"
        "                           the private key KEY\n"
        "  verify -p PUB FILE...    check FILE.sig against the public key PUB; exit 0\n"
        "                           when every one is good, 1 when one is bad or\n"
        "                           missing, 2 when a key or file cannot be read\n"
        "  judge [-p PUB] [-i REQUIREMENTS] [-l RESULT_LOG] [-r N] [--verbose]\n"
        "        [-j REPORT]\n"
        "                           judge alpcilat.log in the current directory as\n"
        "                           'latcheck --dry-run' does, changing no file but\n"
        "                           the -j report; exit 0 PASS, 1 FAIL, 2 tests not\n"
        "                           run, 3 the check could not judge\n"
        "\n"
        "Options:\n"
        "  -o OUT, --output=OUT\n"
        "                 write the result to OUT and leave FILE alone; OUT is\n"
        "                 written complete beside itself, then moved into place.\n"
        "                 '-o -' writes standard output (sealed bytes never go to\n"
        "                 a terminal). An existing OUT, or a symlink at OUT, is\n"
        "                 refused unless -f is given\n"
        "  -f, --force    with -o: replace an existing OUT (a symlink's target)\n"
        "  --strict       seal: refuse a file whose lint report is not clean\n"
        "  --sign KEY     seal: sign each sealed file (or OUT) with KEY, as sign does\n"
        "  -p PUB         check, lint, judge (first): also check FILE.sig against the\n"
        "                 public key PUB, printing \"signature: good (key ID)\",\n"
        "                 \"signature: missing\" or \"signature: bad (keys tried:\n"
        "                 ID...)\"; a missing or bad one makes check's and lint's\n"
        "                 status 1, and a judge refuses the kit (status 3). Without\n"
        "                 -p, the keys of the station's trust store, if it has any\n"
        "  -h, --help     show this help and exit\n"
        "  -V, --version  show the version and exit\n"
        "  --             what follows is a file, even when it starts with '-'\n"
        "The value may follow the letter (-oOUT) or the next word; letters may be\n"
        "bundled (-fo OUT), and options may stand before or after the files.\n"
        "\n"
        "A FILE of '-' is standard input (for seal and unseal only with -o).\n"
        "The lint reports malformed test lines, a test listed twice in a section, a\n"
        "section with no tests or more than 400, a section number given twice, and\n"
        "bytes that sealing would refuse.\n"
        "Sealing refuses a file that is already sealed and a text holding a byte\n"
        "that would not come back unchanged; unsealing refuses a file that is not\n"
        "sealed. A refused or failed file, and OUT, are left exactly as they were.\n"
        "Every file is written whole beside itself, synced and renamed into place;\n"
        "a work file (.NAME.HASH.PID-N.tmp) that a killed run left is removed by\n"
        "the next seal or unseal of that file.\n"
        "Exit status: 0 done (check: sealed; lint: no problem); 1 a file refused or\n"
        "failed (check: not sealed or damaged; lint: problems found, and only\n"
        "that); 2 trouble: a file that cannot be opened or read (lint, check: one\n"
        "that cannot be judged), or a wrong command line.\n",
        to);
}

// Says the usage refusal `message` on standard error. Returns the exit
// status of a wrong command line.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "latseal: %s\nTry 'latseal --help' for more information.\n",
                 message.c_str());
    return kExitTrouble;
}

// What a step of reading the command line found wrong with it, for
// UsageError; empty when nothing.
using Refusal = std::string;

// The options a command accepts, as bits.
enum OptionBit : unsigned {
    kOutputOption = 1u << 0,
    kStrictOption = 1u << 1,
    kForceOption = 1u << 2,
    kKeyOption = 1u << 3,        // -k KEY
    kPublicKeyOption = 1u << 4,  // -p PUB
    kSignOption = 1u << 5,       // --sign KEY
};

// A command: its name, whether it takes exactly one file (otherwise one or
// more), the options it accepts, those of them it needs, and what carries it
// out. A command that takes -o treats its files in place without it.
struct Command {
    std::string_view name;
    bool oneFile;
    unsigned options;
    unsigned needed;
    void (*handler)(const Request& request, const Reporter& to);
    // Whether the command's 1 is an answer about the file (check's "not
    // sealed", lint's findings, verify's "bad"), so that a file step that
    // failed is trouble, 2, rather than a failed file.
    bool answers;
    // The status when memory runs out: 1 where that means the file failed,
    // 2 where 1 would be an answer about the file.
    int outOfMemory;
};

constexpr Command kCommands[] = {
    {"seal", false, kOutputOption | kStrictOption | kForceOption | kSignOption, 0, SealCommand,
     false, kExitRefused},
    {"unseal", false, kOutputOption | kForceOption, 0, UnsealCommand, false, kExitRefused},
    {"show", true, 0, 0, ShowCommand, false, kExitRefused},
    {"check", true, kPublicKeyOption, 0, CheckCommand, true, kExitTrouble},
    {"lint", true, kPublicKeyOption, 0, LintCommand, true, kExitTrouble},
    {"keygen", true, 0, 0, KeygenCommand, false, kExitTrouble},
    {"sign", false, kKeyOption, kKeyOption, SignCommand, false, kExitRefused},
    {"verify", false, kPublicKeyOption, kPublicKeyOption, VerifyCommand, true, kExitTrouble},
};

// The command named `name`, or null when there is none.
const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

// What the words of the command line say, before they are checked against
// the command.
struct Words {
    std::vector<std::string> plain;  // the command and its files
    Request request;
    unsigned options = 0;  // the OptionBits given
    bool help = false;
    bool version = false;
};

// The options, as getopt_long reads them. The leading '-' hands over every
// other word in its place (so that a file after the options, or a
// POSIXLY_CORRECT in the environment, changes nothing), the ':' leaves the
// wording of a missing value to latseal. --strict and --sign have no letter.
constexpr int kStrictCode = 256;
constexpr int kSignCode = 257;
constexpr int kPlainWordCode = 1;
constexpr char kShortOptions[] = "-:o:fk:p:hV";
const option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"force", no_argument, nullptr, 'f'},
    {"strict", no_argument, nullptr, kStrictCode},
    {"sign", required_argument, nullptr, kSignCode},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Takes the key file `value` of the key option `bit`, written `spelling`,
// into `words`. Returns what is wrong, if anything.
Refusal TakeKey(unsigned bit, std::string_view spelling, const char* value, Words& words) {
    std::string quoted = "'";
    quoted += spelling;
    quoted += '\'';
    if (value == nullptr || value[0] == '\0') {
        return Refusal(quoted + " needs a key file");
    }
    if ((words.options & bit) != 0) {
        return Refusal(quoted + " given twice");
    }
    words.options |= bit;
    (bit == kPublicKeyOption ? words.request.publicKey : words.request.signingKey) = value;
    return {};
}

// Takes -o's `value` into `words`. Returns what is wrong, if anything.
Refusal TakeOutput(const char* value, Words& words) {
    if (value == nullptr || value[0] == '\0') {
        return Refusal("'-o' needs an output file");
    }
    if ((words.options & kOutputOption) != 0) {
        return Refusal("'-o' given twice");
    }
    words.options |= kOutputOption;
    words.request.hasOutput = true;
    words.request.output = value;
    return {};
}

// The option getopt_long refused in `word`, the word it was reading, in
// quotes: a long option as written, a letter as '-X'. Built by appending,
// which GCC 12 does not mistake for an overlapping copy, as it does a chain
// of + here.
std::string RefusedOption(std::string_view word, int letter) {
    std::string quoted = "'";
    if (word.starts_with("--") || letter <= 0 || letter > 127) {
        quoted += word.substr(0, word.find('='));
    } else {
        quoted += '-';
        quoted += static_cast<char>(letter);
    }
    quoted += '\'';
    return quoted;
}

// Takes what getopt_long returned, `code` (with its value in optarg), read
// from `word`, into `words`. Returns what is wrong, if anything.
Refusal TakeOption(int code, std::string_view word, Words& words) {
    switch (code) {
        case kPlainWordCode:
            words.plain.emplace_back(optarg);
            return {};
        case 'o':
            return TakeOutput(optarg, words);
        case 'k':
            return TakeKey(kKeyOption, "-k", optarg, words);
        case 'p':
            return TakeKey(kPublicKeyOption, "-p", optarg, words);
        case kSignCode:
            return TakeKey(kSignOption, "--sign", optarg, words);
        case 'f':
            words.options |= kForceOption;
            words.request.force = true;
            return {};
        case kStrictCode:
            words.options |= kStrictOption;
            words.request.strict = true;
            return {};
        case 'h':
            words.help = true;
            return {};
        case 'V':
            words.version = true;
            return {};
        case ':':
            // A value missing for -o; some C libraries say the same of a
            // value given to an option that takes none.
            if (optopt == 'o') {
                return TakeOutput(nullptr, words);
            }
            if (optopt == 'k' || optopt == 'p') {
                return TakeKey(optopt == 'k' ? kKeyOption : kPublicKeyOption,
                               optopt == 'k' ? "-k" : "-p", nullptr, words);
            }
            if (optopt == kSignCode) {
                return TakeKey(kSignOption, "--sign", nullptr, words);
            }
            break;
        default:
            break;
    }
    // A long option known by its code, yet refused, was given a value.
    std::string refused = RefusedOption(word, optopt);
    if (word.starts_with("--") && optopt != 0) {
        return Refusal(refused.append(" takes no value"));
    }
    return Refusal(refused.insert(0, "unknown option "));
}

// Sorts the command-line words into `words`: -oOUT, -o OUT, --output=OUT and
// --output OUT alike, letters bundled (-fo OUT), and every word after "--"
// a file. Returns the first thing wrong, if anything.
Refusal ReadWords(int argc, char** argv, Words& words) {
    opterr = 0;
    for (;;) {
        // The word being read is still at optind before the call, whether
        // it starts there or getopt_long is half way through its letters.
        const std::string_view word = optind < argc ? argv[optind] : "";
        const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (code == -1) {
            break;
        }
        Refusal refused = TakeOption(code, word, words);
        if (!refused.empty()) {
            return refused;
        }
    }
    for (int i = optind; i < argc; ++i) {
        words.plain.emplace_back(argv[i]);
    }
    return {};
}

// Checks the files and options in `words` against `command`. Returns what is
// wrong, if anything.
Refusal CheckWords(const Command& command, const Words& words) {
    const std::string name(command.name);
    const std::vector<std::string>& files = words.request.files;
    if (files.empty()) {
        return Refusal("'" + name + "' needs a file");
    }
    if (command.oneFile && files.size() != 1) {
        return Refusal("'" + name + "' takes exactly one file");
    }
    if ((words.options & kOutputOption & ~command.options) != 0) {
        return Refusal("'" + name + "' takes no -o");
    }
    if ((words.options & kStrictOption & ~command.options) != 0) {
        return Refusal("'" + name + "' takes no --strict");
    }
    for (const auto& [bit, option] :
         {std::pair{kKeyOption, "-k"}, std::pair{kPublicKeyOption, "-p"},
          std::pair{kSignOption, "--sign"}}) {
        if ((words.options & bit & ~command.options) != 0) {
            return Refusal("'" + name + "' takes no " + option);
        }
        if ((command.needed & bit) != 0 && (words.options & bit) == 0) {
            return Refusal("'" + name + "' needs " + option);
        }
    }
    if ((words.options & kSignOption) != 0 && words.request.output == kStandardStream) {
        return Refusal("'--sign' needs a file to sign; not with '-o -'");
    }
    if ((words.options & kForceOption) != 0 && !words.request.hasOutput) {
        return Refusal("'-f' goes with -o OUT");
    }
    if (words.request.hasOutput && files.size() != 1) {
        return Refusal("'-o' takes exactly one file");
    }
    const bool inPlace = (command.options & kOutputOption) != 0 && !words.request.hasOutput;
    if (inPlace && std::find(files.begin(), files.end(), kStandardStream) != files.end()) {
        return Refusal("standard input cannot be treated in place; give -o OUT");
    }
    return {};
}

// The process's new-handler: an allocation latseal cannot do without has
// failed. Files are replaced only by their last step, a rename, so one not
// yet renamed stays as it was; a work file left behind is removed by the next
// run on the same file.
// The exit status EndForWantOfMemory gives: the command's, once it is known.
int outOfMemoryStatus = kExitRefused;

void EndForWantOfMemory() {
    std::set_new_handler(nullptr);
    if (JudgeAtWork()) {
        std::fputs(
            "latcheck: FAIL: not enough memory to go on with the check\n"
            "latcheck: verdict: FAIL\n",
            stderr);
        std::_Exit(kDryRunRefused);
    }
    // Standard error is unbuffered, so the message needs no memory; on every
    // platform it is where latseal's other messages go.
    std::fputs("latseal: not enough memory; the file being treated is left as it was\n", stderr);
    std::_Exit(outOfMemoryStatus);
}

// The exit status of a file of `command` that came to `status`.
int ExitStatusOf(const Status& status, const Command& command) {
    switch (status.code) {
        case kStatusOk:
            return kExitOk;
        case kStatusRefused:
        // The sealed-file code's refusals, as latseal words them (they come
        // here as kStatusRefused).
        case kStatusDamaged:
        case kStatusNotSealed:
        case kStatusAlreadySealed:
        case kStatusNoMemory:
            return kExitRefused;
        case kStatusFailed:
            return command.answers ? kExitTrouble : kExitRefused;
        case kStatusNotRun:
        case kStatusSkipped:
            break;
    }
    return kExitTrouble;
}

// Says `outcome` on standard error: its lines, then its reason, if any.
void Say(const Outcome& outcome) {
    for (const std::string& line : outcome.lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (IsOk(outcome.status) || outcome.status.reason.empty()) {
        return;
    }
    if (outcome.name.empty()) {
        std::fprintf(stderr, "latseal: %s\n", outcome.status.reason.c_str());
    } else {
        Complain(outcome.name, outcome.status.reason);
    }
}

// The command at work and the worst exit status of what it reported.
struct Tally {
    const Command* command;
    int worst;
};

// A Reporter's function: says `outcome` at once and keeps the worst exit
// status in the Tally `loop`.
void SayAndTally(void* loop, const Outcome& outcome) {
    Tally& tally = *static_cast<Tally*>(loop);
    Say(outcome);
    tally.worst = std::max(tally.worst, ExitStatusOf(outcome.status, *tally.command));
}

// A Reporter's function for judge, whose status is its own: says `outcome`.
void SayOnly(void*, const Outcome& outcome) {
    Say(outcome);
}

// Runs `command` for `request`, saying what each file came to the moment
// the command reports it. Returns the worst exit status of the files.
int RunCommand(const Command& command, const Request& request) {
    Tally tally{&command, kExitOk};
    command.handler(request, Reporter{SayAndTally, &tally});
    return tally.worst;
}

}  // namespace

int main(int argc, char** argv) {
    std::set_new_handler(EndForWantOfMemory);
    FailWritesPastFileSizeLimit();
    // Unbuffered, so that a write to standard output that fails (a full
    // disk, a closed pipe) fails in the call that made it, with the
    // system's reason; the commands write their text in large blocks.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // judge takes the checker's options, not latseal's.
    if (argc >= 2 && std::string_view(argv[1]) == "judge") {
        Outcome said;
        const int judged = JudgeCommand(std::vector<std::string>(argv + 2, argv + argc),
                                        Reporter{SayOnly, nullptr}, said);
        Say(said);
        return judged;
    }
    Words words;
    const Refusal refused = ReadWords(argc, argv, words);
    // A wrong word is said even when --help or --version, answered all the
    // same, stood before it.
    const int read = refused.empty() ? kExitOk : UsageError(refused);
    if (words.help) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (words.version) {
        std::printf("latseal %s\n", LATCHECK_VERSION);
        return kExitOk;
    }
    if (read != kExitOk) {
        return read;
    }
    if (words.plain.empty()) {
        return UsageError("no command given");
    }
    const Command* command = FindCommand(words.plain.front());
    if (command == nullptr) {
        return UsageError("unknown command '" + words.plain.front() + "'");
    }
    outOfMemoryStatus = command->outOfMemory;
    words.request.files.assign(words.plain.begin() + 1, words.plain.end());
    const Refusal misfit = CheckWords(*command, words);
    return misfit.empty() ? RunCommand(*command, words.request) : UsageError(misfit);
}
