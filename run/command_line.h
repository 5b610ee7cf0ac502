// The command line of the checker. Every option is a row of kOptions below:
// its letter (written after an option lead, "-" or, on Windows, "/", at the
// start of a word), its long name (a word of its own, "--help"), whether a
// value follows, where it is understood and its line of the usage. The word
// parser (POSIX, and latseal judge), the one-text parser (Windows), the
// allocation-free looks for words that ask for no check and the usage texts
// all read that table.
//
// Where the platform hands the arguments over as words (POSIX), a value is
// the rest of the option's own word or else the whole next word; every word
// must be an option or an option's value. Where it hands over one command
// line (Windows), a path value is the word after the letter, or, when it
// starts with a double quote, the text up to the closing quote, without the
// quotes; a word the checker does not know is passed over there, as a
// harness's command line has always been read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What an option sets or asks for.
enum OptionId : int {
    kOptionRequirements,  // -i PATH
    kOptionResultLog,     // -l PATH
    kOptionReturnNumber,  // -r N
    kOptionReport,        // -j PATH
    kOptionVerbose,       // --verbose
    kOptionDryRun,        // --dry-run
    kOptionExitStatus,    // --exit-status
    kOptionHelp,          // -h, --help (and /? on Windows)
    kOptionVersion,       // -V, --version
};

// Where an option's row is understood.
enum OptionPlatform : int {
    kEveryPlatform,
    kWindowsOnly,  // where the slash leads options
};

struct OptionSpec {
    OptionId id;
    char letter;                // the letter after a lead; '\0' for none
    std::string_view longName;  // the whole word ("--help"); empty for none
    bool takesValue;            // a value follows the letter
    OptionPlatform platform;
    std::string_view valueName;  // the value in the usage ("PATH"); empty for none
    std::string_view usage;      // its --help lines; empty: not listed on its own
};

// Every option, in the order --help lists them. Rows of one id are spellings
// of one option.
inline constexpr OptionSpec kOptions[] = {
    {kOptionRequirements, 'i', "", true, kEveryPlatform, "REQUIREMENTS",
     "the sealed requirements file (default:\n"
     "pcilatreq.ini in the parent of the current directory)"},
    {kOptionResultLog, 'l', "", true, kEveryPlatform, "RESULT_LOG",
     "the result log (default: latcheck.log)"},
    {kOptionReturnNumber, 'r', "", true, kEveryPlatform, "N",
     "the return number, a whole number: the section\n"
     "headed \"Return#= N\" (default: 0)"},
    {kOptionReport, 'j', "", true, kEveryPlatform, "REPORT",
     "also write a JUnit XML report of the check"},
    {kOptionVerbose, '\0', "--verbose", false, kEveryPlatform, "",
     "also list every test with its counts on the\n"
     "diagnostics channel"},
    {kOptionDryRun, '\0', "--dry-run", false, kEveryPlatform, "",
     "judge without changing any file (but the -j\n"
     "report): show the counts and the text the check\n"
     "would append"},
    {kOptionExitStatus, '\0', "--exit-status", false, kEveryPlatform, "",
     "end a check with the status a dry run gives its\n"
     "outcome (see below) instead of 0"},
    {kOptionHelp, 'h', "--help", false, kEveryPlatform, "", "show this help and exit"},
    {kOptionVersion, 'V', "--version", false, kEveryPlatform, "", "show the version and exit"},
    {kOptionHelp, '?', "", false, kWindowsOnly, "", ""},
};

// What the command line asks for.
enum CommandRequest : int {
    kRequestCheck,       // run a check (a dry run when runState.dryRun is set)
    kRequestHelp,        // print the usage and exit 0
    kRequestVersion,     // print the version and exit 0
    kRequestUsageError,  // an unknown option: the usage, exit 2
    kRequestBadNumber,   // a return number that is not one: usage on stderr, exit 2
    kRequestStrayWord,   // a word that is no option nor a value (POSIX): usage, exit 2
    kRequestNoValue,     // an option without its value (POSIX): usage, exit 2
};

struct CommandLine {
    CommandRequest request = kRequestCheck;
    std::string unknownWord;  // for a refusal: the word (or, for
                              // kRequestBadNumber, the value) refused
};

// The reason a refused command line `line` is refused, without the
// program's name ("unknown option '-x'"); empty for any other request.
std::string RefusalText(const CommandLine& line);

// Reads `value`, the value of the return number option, as a whole number:
// white space at either end, then an optional sign and decimal digits within
// the range of int, and nothing else. Returns false, leaving `number` alone,
// for anything else ("abc", "2x", "0x10", an empty value): such a value would
// select another section than its author meant. Allocates nothing.
bool ReadReturnNumber(std::string_view value, int& number);

// Where the option `letter` starts in `arguments`, or npos when it is not
// there. An option is a lead from `leads` followed by the letter, standing at
// the start of the text or right after a space or tab, and not inside double
// quotes. The leads are tried in their order, a later one only when no
// earlier one occurs; of one lead, the first occurrence counts. Letters are
// case-sensitive.
std::size_t FindOption(std::string_view arguments, std::string_view leads, char letter);

// The default requirements path for the current directory `currentDirectory`
// whose directory separator is `separator`: the directory cut right after its
// last separator, followed by "pcilatreq.ini", which names the file in the
// parent (or in the root, for the root itself). When the directory is unknown
// or holds no separator, the parent is named relatively instead.
std::string DefaultRequirementsPath(std::string_view currentDirectory, char separator);

// Fills runState.requirementsPath, runState.resultLogPath,
// runState.reportPath (with runState.reportAsked) and runState.returnNumber
// from `arguments`, one command line without the program path (Windows). An
// option's value is read from the second character after its start, so
// "-r2" and "-r 2" both give 2, and an option written directly before
// another takes that option's text as its value. A path value that starts
// with a double quote runs to the closing quote (or the end of the line),
// without the quotes; any other ends at the first white space. An option that
// is present with nothing readable after it leaves its path empty; only an
// absent option gives the default. A return number value is read as a word,
// or, when it starts with a double quote, as the quoted text without its
// quotes; one that ReadReturnNumber does not take (empty when there is none)
// leaves the number 0 and sets runState.returnNumberRefused and
// runState.returnNumberText, for the check to refuse.
// A word at the start of a word and outside quotes, up to the next white
// space, that is a long option or a lead and a letter without a value
// ("/?", "-h", "/V") is never part of a check: it asks for help or the
// version, or sets runState.verbose, runState.dryRun or runState.exitStatus;
// one starting with "--" that is no long option asks for a usage error
// naming the first one, which wins over help, and help wins over the
// version. Other words are passed over. Returns what the command line asks
// for.
CommandLine ParseOptions(std::string_view arguments, std::string_view leads,
                         std::string_view currentDirectory, char separator);

// Fills the same settings, and runState.verbose, runState.dryRun and
// runState.exitStatus, from `words`, the arguments without the program path,
// and tells what they ask for. An option word is a word starting with a lead
// from `leads` and a letter; of one letter, the leads are tried in order and
// the first such word counts. Its value is the rest of that word after the
// letter (leading white space skipped), or, when nothing is left, the whole
// next word (which may itself be an option word, and then is one too). A
// long option is a whole word. The words ask, in this order of precedence:
// - for a refusal naming the first word at fault: a word starting with "--"
//   that is no long option, an option word of a letter the table does not
//   have or with more after a letter that takes no value ("-x", "-R", "-hx")
//   (kRequestUsageError), a word that is neither an option nor an option's
//   value ("2", "/?" on POSIX) (kRequestStrayWord), an option word that takes
//   a value as the last word with nothing joined to it (kRequestNoValue);
// - for kRequestBadNumber naming the return number's value when
//   ReadReturnNumber does not take it (the number stays 0);
// - for help, then the version;
// - else for a check.
// A long option counts wherever it stands, also as another's value; the
// word a value option takes is never looked at as an option of a letter
// without a value, nor refused.
CommandLine ParseOptionWords(const std::vector<std::string>& words, std::string_view leads,
                             std::string_view currentDirectory, char separator);

// Whether argv[1] to argv[argc - 1], read as ParseOptionWords reads words
// with the leads `leads`, ask for anything but a check that changes files:
// another request than kRequestCheck, or --dry-run. Allocates nothing, for a
// process that may be out of memory.
bool ArgumentsAskForNoCheck(int argc, char** argv, std::string_view leads);

// The same for `arguments`, one command line without the program path, read
// as ParseOptions reads it. Allocates nothing.
bool TextAsksForNoCheck(std::string_view arguments, std::string_view leads);

// Parses the process's own arguments with the platform's option leads,
// current directory and directory separator: argv[1] to argv[argc - 1], the
// words main() received, where the platform hands them over so (POSIX);
// where `argv` is null (Windows, whose WinMain receives no words), the one
// command line the platform gives (CommandLineArguments).
CommandLine ParseCommandLine(int argc, char** argv);

// The usage text --help prints: options, defaults, the files the checker
// reads and writes, and the exit status rule.
std::string UsageText();

// The usage shown beside a refused command line: the synopsis and where to
// find more.
std::string ShortUsage();

// `lead` followed by the options a check takes, each in brackets
// ("[-i REQUIREMENTS] [-l RESULT_LOG] ..."), but those whose ids are in
// `leftOut`, in lines of at most 79 columns, a line after the first indented
// to stand under the first option; ends with a line end.
std::string OptionsSynopsis(std::string_view lead, const std::vector<OptionId>& leftOut);
