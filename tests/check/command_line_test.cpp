// Options: where they are recognised, how their values are read, and the
// defaults when they are absent.
#include <string>
#include <vector>

#include "run/check_steps.h"
#include "run/command_line.h"
#include "run/dry_run.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"

namespace {

constexpr char kHere[] = "/kit/tests";
constexpr char kDefaultPath[] = "/kit/pcilatreq.ini";

struct OptionsCase {
    const char* arguments;
    const char* leads;
    std::string requirementsPath;
    std::string resultLogPath;
    int returnNumber;
};

TEST(CommandLineTest, OptionsGiveTheirValuesOrDefaults) {
    const OptionsCase cases[] = {
        {"", "-", kDefaultPath, "latcheck.log", 0},
        {"-r 2", "-", kDefaultPath, "latcheck.log", 2},
        {"-r2", "-", kDefaultPath, "latcheck.log", 2},
        {"-r   -5", "-", kDefaultPath, "latcheck.log", -5},
        {"-i ../req.ini -l out.log -r 7", "-", "../req.ini", "out.log", 7},
        {"-lres.log -ireq.ini", "-", "req.ini", "res.log", 0},
        // A lead inside a word belongs to the value, not to an option.
        {"-i ../my-lab/req.ini", "-", "../my-lab/req.ini", "latcheck.log", 0},
        {"-i ../my-lab/req.ini -r 3", "-", "../my-lab/req.ini", "latcheck.log", 3},
        {"-l a-rb-ic", "-", kDefaultPath, "a-rb-ic", 0},
        {"x-l foo", "-", kDefaultPath, "latcheck.log", 0},
        // Spaces and tabs both start words.
        {"x\t-lfoo", "-", kDefaultPath, "foo", 0},
        // The first occurrence wins.
        {"-r 3 -r 4", "-", kDefaultPath, "latcheck.log", 3},
        {"-l one -l two", "-", kDefaultPath, "one", 0},
        // An option written directly before another takes its text.
        {"-l -r 2", "-", kDefaultPath, "-r", 2},
        {"-i -l x", "-", "-l", "x", 0},
        // Present with nothing readable after it: empty, not the default.
        {"-r 2 -l", "-", kDefaultPath, "", 2},
        {"-i", "-", "", "latcheck.log", 0},
        {"-i   ", "-", "", "latcheck.log", 0},
        {"-r", "-", kDefaultPath, "latcheck.log", 0},
        {"-r x", "-", kDefaultPath, "latcheck.log", 0},
        {"-r -l x", "-", kDefaultPath, "x", 0},
        // Letters are case-sensitive.
        {"-I a -L b -R 3", "-", kDefaultPath, "latcheck.log", 0},
        // A quoted path runs to its closing quote, without the quotes.
        {"-l \"my log\"", "-", kDefaultPath, "my log", 0},
        {"/i \"C:\\Program Files\\kit\\req.ini\" /r 2", "/-", "C:\\Program Files\\kit\\req.ini",
         "latcheck.log", 2},
        {"/i\"C:\\a b\\req.ini\"/r 2", "/-", "C:\\a b\\req.ini", "latcheck.log", 0},
        {"/l \"\" /r 2", "/-", kDefaultPath, "", 2},
        {"/l \"no end /r 2", "/-", kDefaultPath, "no end /r 2", 0},
        // An option inside quotes is part of the quoted value.
        {"/i \"C:\\pci -lab\\r.ini\" -r 2", "/-", "C:\\pci -lab\\r.ini", "latcheck.log", 2},
        {"/l \"a /r 3\" /r 4", "/-", kDefaultPath, "a /r 3", 4},
        // A quote inside a word does not start a quoted value.
        {"/l a\"b c\"", "/-", kDefaultPath, "a\"b", 0},
        // Where only the hyphen leads options, a slash starts a path.
        {"-i/abs/req.ini /r 3", "-", "/abs/req.ini", "latcheck.log", 0},
        {"/r 3 -r 4", "-", kDefaultPath, "latcheck.log", 4},
        // Where both lead, the slash form is looked for first, wherever it is.
        {"/r 3 -r 4", "/-", kDefaultPath, "latcheck.log", 3},
        {"-r 4 /r 3", "/-", kDefaultPath, "latcheck.log", 3},
        {"-r 4 x/r 3", "/-", kDefaultPath, "latcheck.log", 4},
        {"/i C:\\kit\\req.ini /l C:\\pci-lab\\res.log", "/-", "C:\\kit\\req.ini",
         "C:\\pci-lab\\res.log", 0},
    };
    for (const OptionsCase& c : cases) {
        ResetRunState();
        ParseOptions(c.arguments, c.leads, kHere, '/');
        EXPECT_EQ(runState.requirementsPath, c.requirementsPath) << '"' << c.arguments << '"';
        EXPECT_EQ(runState.resultLogPath, c.resultLogPath) << '"' << c.arguments << '"';
        EXPECT_EQ(runState.returnNumber, c.returnNumber) << '"' << c.arguments << '"';
    }
}

// A return number that is not a whole number is refused, not read as 0: the
// value is kept for the check's FAIL reason.
TEST(CommandLineTest, ReturnNumberMustBeAWholeNumber) {
    struct Case {
        const char* arguments;
        int returnNumber;
        bool refused;
        std::string refusedText;
    };
    const Case cases[] = {
        {"", 0, false, ""},
        {"-r 2147483647", 2147483647, false, ""},
        {"-r -2147483648", -2147483647 - 1, false, ""},
        {"-r +3 -l x", 3, false, ""},
        {"-r 007", 7, false, ""},
        {"-r", 0, true, ""},
        {"-r   ", 0, true, ""},
        {"-r x", 0, true, "x"},
        {"/r abc", 0, true, "abc"},
        {"-r 2x", 0, true, "2x"},
        {"-r 0x10", 0, true, "0x10"},
        {"-r 2147483648", 0, true, "2147483648"},
        {"-r -2147483649", 0, true, "-2147483649"},
        {"-r -", 0, true, "-"},
        {"-r -l x", 0, true, "-l"},
        // A quoted value is read without its quotes, as a quoted path is.
        {"/r \"2\"", 2, false, ""},
        {"/r\"-7\" /l x", -7, false, ""},
        {"/r \"abc\"", 0, true, "abc"},
        {"/r \"2 3\"", 0, true, "2 3"},
    };
    for (const Case& c : cases) {
        ResetRunState();
        ParseOptions(c.arguments, "/-", kHere, '/');
        EXPECT_EQ(runState.returnNumber, c.returnNumber) << '"' << c.arguments << '"';
        EXPECT_EQ(runState.returnNumberRefused, c.refused) << '"' << c.arguments << '"';
        EXPECT_EQ(runState.returnNumberText, c.refusedText) << '"' << c.arguments << '"';
    }
}

struct WordsCase {
    std::vector<std::string> words;
    std::string requirementsPath;
    std::string resultLogPath;
    int returnNumber;
    CommandRequest request;
    bool verbose;
    bool dryRun;
};

// Arguments handed over as words: a value is the rest of its option's word or
// the whole next word. Unquoted values read as they do from one line.
TEST(CommandLineTest, OptionWordsGiveTheirValuesOrDefaults) {
    const WordsCase cases[] = {
        {{}, kDefaultPath, "latcheck.log", 0, kRequestCheck, false, false},
        {{"-r", "2"}, kDefaultPath, "latcheck.log", 2, kRequestCheck, false, false},
        {{"-r2"}, kDefaultPath, "latcheck.log", 2, kRequestCheck, false, false},
        {{"-r", "-5"}, kDefaultPath, "latcheck.log", -5, kRequestCheck, false, false},
        {{"-i", "../req.ini", "-l", "out.log", "-r", "7"},
         "../req.ini",
         "out.log",
         7,
         kRequestCheck,
         false,
         false},
        {{"-lres.log", "-ireq.ini"}, "req.ini", "res.log", 0, kRequestCheck, false, false},
        // A value with spaces is one word, and stays whole.
        {{"-i", "../dir with space/req.ini", "-r", "1"},
         "../dir with space/req.ini",
         "latcheck.log",
         1,
         kRequestCheck,
         false,
         false},
        {{"-i../dir with space/req.ini"},
         "../dir with space/req.ini",
         "latcheck.log",
         0,
         kRequestCheck,
         false,
         false},
        {{"-l", " lead"}, kDefaultPath, " lead", 0, kRequestCheck, false, false},
        {{"-l", "\"quoted\""}, kDefaultPath, "\"quoted\"", 0, kRequestCheck, false, false},
        // A lead inside a word belongs to the value.
        {{"-i", "../my-lab/req.ini", "-r", "3"},
         "../my-lab/req.ini",
         "latcheck.log",
         3,
         kRequestCheck,
         false,
         false},
        {{"x-l", "foo"}, kDefaultPath, "latcheck.log", 0, kRequestStrayWord, false, false},
        // The first occurrence wins.
        {{"-r", "3", "-r", "4"}, kDefaultPath, "latcheck.log", 3, kRequestCheck, false, false},
        // An option written directly before another takes its text.
        {{"-l", "-r", "2"}, kDefaultPath, "-r", 2, kRequestCheck, false, false},
        {{"-i", "-l", "x"}, "-l", "x", 0, kRequestCheck, false, false},
        // An option with nothing after it is refused; an empty value is a
        // value, and gives an empty path, not the default.
        {{"-r", "2", "-l"}, kDefaultPath, "", 2, kRequestNoValue, false, false},
        {{"-i"}, "", "latcheck.log", 0, kRequestNoValue, false, false},
        {{"-j"}, kDefaultPath, "latcheck.log", 0, kRequestNoValue, false, false},
        {{"-i", ""}, "", "latcheck.log", 0, kRequestCheck, false, false},
        {{"-r"}, kDefaultPath, "latcheck.log", 0, kRequestNoValue, false, false},
        {{"-l", "-i"}, "", "-i", 0, kRequestNoValue, false, false},
        // A return number that is not a whole number asks for the usage.
        {{"-r", ""}, kDefaultPath, "latcheck.log", 0, kRequestBadNumber, false, false},
        {{"-r", "x"}, kDefaultPath, "latcheck.log", 0, kRequestBadNumber, false, false},
        {{"-rabc"}, kDefaultPath, "latcheck.log", 0, kRequestBadNumber, false, false},
        {{"-r", "2x"}, kDefaultPath, "latcheck.log", 0, kRequestBadNumber, false, false},
        {{"-r", "1 2"}, kDefaultPath, "latcheck.log", 0, kRequestBadNumber, false, false},
        {{"-r", "-i", "x"}, "x", "latcheck.log", 0, kRequestBadNumber, false, false},
        {{"-r", "99999999999"}, kDefaultPath, "latcheck.log", 0, kRequestBadNumber, false, false},
        {{"--help", "-r", "x"}, kDefaultPath, "latcheck.log", 0, kRequestBadNumber, false, false},
        {{"-r", "x", "--bogus"}, kDefaultPath, "latcheck.log", 0, kRequestUsageError, false, false},
        {{"-r", " 4 "}, kDefaultPath, "latcheck.log", 4, kRequestCheck, false, false},
        {{"-r", "-0"}, kDefaultPath, "latcheck.log", 0, kRequestCheck, false, false},
        // An option letter the checker does not know is refused, capitals
        // too, before any file is touched; -h and -V stand for --help and
        // --version, and the word a value option takes is never an option.
        {{"-I", "a", "-L", "b", "-R", "3"},
         kDefaultPath,
         "latcheck.log",
         0,
         kRequestUsageError,
         false,
         false},
        {{"-x"}, kDefaultPath, "latcheck.log", 0, kRequestUsageError, false, false},
        {{"-r", "2", "-R", "1"}, kDefaultPath, "latcheck.log", 2, kRequestUsageError, false, false},
        {{"-h"}, kDefaultPath, "latcheck.log", 0, kRequestHelp, false, false},
        {{"-V"}, kDefaultPath, "latcheck.log", 0, kRequestVersion, false, false},
        {{"-V", "-h"}, kDefaultPath, "latcheck.log", 0, kRequestHelp, false, false},
        {{"-h", "-x"}, kDefaultPath, "latcheck.log", 0, kRequestUsageError, false, false},
        {{"-l", "-x"}, kDefaultPath, "-x", 0, kRequestCheck, false, false},
        {{"-l", "-h"}, kDefaultPath, "-h", 0, kRequestCheck, false, false},
        // A long option counts wherever it stands, as the value of another too.
        {{"-l", "--help"}, kDefaultPath, "--help", 0, kRequestHelp, false, false},
        {{"-l", "--bogus"}, kDefaultPath, "--bogus", 0, kRequestUsageError, false, false},
        {{"-j", "-h", "-r", "1"}, kDefaultPath, "latcheck.log", 1, kRequestCheck, false, false},
        {{"-r", "-5"}, kDefaultPath, "latcheck.log", -5, kRequestCheck, false, false},
        // Every word is an option or an option's value.
        {{"-"}, kDefaultPath, "latcheck.log", 0, kRequestStrayWord, false, false},
        {{"2"}, kDefaultPath, "latcheck.log", 0, kRequestStrayWord, false, false},
        {{"-r", "2", "3"}, kDefaultPath, "latcheck.log", 2, kRequestStrayWord, false, false},
        {{"-r2", "3"}, kDefaultPath, "latcheck.log", 2, kRequestStrayWord, false, false},
        {{"-r2", "-x"}, kDefaultPath, "latcheck.log", 2, kRequestUsageError, false, false},
        {{"-r2", "-h"}, kDefaultPath, "latcheck.log", 2, kRequestHelp, false, false},
        {{"-l", "-x", "2"}, kDefaultPath, "-x", 0, kRequestStrayWord, false, false},
        {{"-l", "-r", "2"}, kDefaultPath, "-r", 2, kRequestCheck, false, false},
        {{"/?"}, kDefaultPath, "latcheck.log", 0, kRequestStrayWord, false, false},
        {{"-?"}, kDefaultPath, "latcheck.log", 0, kRequestUsageError, false, false},
        {{""}, kDefaultPath, "latcheck.log", 0, kRequestStrayWord, false, false},
        {{"--help", "x"}, kDefaultPath, "latcheck.log", 0, kRequestStrayWord, false, false},
        {{"2", "-x"}, kDefaultPath, "latcheck.log", 0, kRequestStrayWord, false, false},
        {{"-r", "abc", "x"}, kDefaultPath, "latcheck.log", 0, kRequestStrayWord, false, false},
        // Long options are whole words and leave the letters alone.
        {{"--verbose", "-r", "2"}, kDefaultPath, "latcheck.log", 2, kRequestCheck, true, false},
        {{"-r2", "--dry-run"}, kDefaultPath, "latcheck.log", 2, kRequestCheck, false, true},
        {{"--dry-run", "--verbose"}, kDefaultPath, "latcheck.log", 0, kRequestCheck, true, true},
        {{"--help"}, kDefaultPath, "latcheck.log", 0, kRequestHelp, false, false},
        {{"--version"}, kDefaultPath, "latcheck.log", 0, kRequestVersion, false, false},
        {{"--version", "--help"}, kDefaultPath, "latcheck.log", 0, kRequestHelp, false, false},
        {{"--r", "5", "--i"}, kDefaultPath, "latcheck.log", 0, kRequestUsageError, false, false},
        {{"--help", "--bogus"}, kDefaultPath, "latcheck.log", 0, kRequestUsageError, false, false},
        {{"--verbose=1"}, kDefaultPath, "latcheck.log", 0, kRequestUsageError, false, false},
        {{"--"}, kDefaultPath, "latcheck.log", 0, kRequestUsageError, false, false},
        {{"-help"}, kDefaultPath, "latcheck.log", 0, kRequestUsageError, false, false},
    };
    for (const WordsCase& c : cases) {
        ResetRunState();
        const CommandLine line = ParseOptionWords(c.words, "-", kHere, '/');
        std::string shown;
        for (const std::string& word : c.words) {
            shown += "[" + word + "]";
        }
        EXPECT_EQ(runState.requirementsPath, c.requirementsPath) << shown;
        EXPECT_EQ(runState.resultLogPath, c.resultLogPath) << shown;
        EXPECT_EQ(runState.returnNumber, c.returnNumber) << shown;
        EXPECT_EQ(line.request, c.request) << shown;
        EXPECT_EQ(runState.verbose, c.verbose) << shown;
        EXPECT_EQ(runState.dryRun, c.dryRun) << shown;
    }
}

TEST(CommandLineTest, ReportOptionGivesItsPath) {
    struct ReportCase {
        std::vector<std::string> words;
        bool asked;
        std::string path;
    };
    const ReportCase cases[] = {
        {{"-r", "2"}, false, ""},
        {{"-j", "report.xml"}, true, "report.xml"},
        {{"-jout/report.xml", "-r", "1"}, true, "out/report.xml"},
        {{"-j"}, true, ""},
        {{"-j", "-r", "3"}, true, "-r"},
    };
    for (const ReportCase& c : cases) {
        ResetRunState();
        ParseOptionWords(c.words, "-", kHere, '/');
        EXPECT_EQ(runState.reportAsked, c.asked) << c.words.size();
        EXPECT_EQ(runState.reportPath, c.path) << c.words.size();
    }
}

// Where the command line is one text, words starting with "--" or "/?"
// are never part of a check, and /j gives the report as the other options
// give their paths.
TEST(CommandLineTest, RequestWordsOfOneTextCommandLine) {
    struct TextCase {
        std::string arguments;
        CommandRequest request;
        bool dryRun;
        bool verbose;
        std::string unknownWord;
        std::string reportPath;
    };
    const TextCase cases[] = {
        {"/r 2", kRequestCheck, false, false, "", ""},
        {"/?", kRequestHelp, false, false, "", ""},
        {"/r 2 /?", kRequestHelp, false, false, "", ""},
        {"--help /r 2", kRequestHelp, false, false, "", ""},
        {"--version", kRequestVersion, false, false, "", ""},
        {"--dry-run /r 2 --verbose", kRequestCheck, true, true, "", ""},
        {"/r 2 --dry-run /j \"C:\\out dir\\r.xml\"", kRequestCheck, true, false, "",
         "C:\\out dir\\r.xml"},
        {"--bogus --help", kRequestUsageError, false, false, "--bogus", ""},
        {"/r 2 --", kRequestUsageError, false, false, "--", ""},
        // Inside a quoted value or inside a word it is part of the value.
        {"/i \"C:\\a --help\\req.ini\" /r 1", kRequestCheck, false, false, "", ""},
        {"/i C:\\kit--help\\req.ini", kRequestCheck, false, false, "", ""},
        {"/j report.xml", kRequestCheck, false, false, "", "report.xml"},
        // A letter without a value, alone in its word, after either lead.
        {"-h", kRequestHelp, false, false, "", ""},
        {"/h /r 2", kRequestHelp, false, false, "", ""},
        {"/V", kRequestVersion, false, false, "", ""},
        {"/r 2 -V", kRequestVersion, false, false, "", ""},
        {"/V /h", kRequestHelp, false, false, "", ""},
        {"/h --bogus", kRequestUsageError, false, false, "--bogus", ""},
        {"/l /h", kRequestHelp, false, false, "", ""},
        {"/r 2 /hx /?x /v /H", kRequestCheck, false, false, "", ""},
        {"/i \"C:\\a /h\\req.ini\" /r 1", kRequestCheck, false, false, "", ""},
        {"/r 2\t/?", kRequestHelp, false, false, "", ""},
    };
    for (const TextCase& c : cases) {
        ResetRunState();
        const CommandLine line = ParseOptions(c.arguments, "/-", kHere, '\\');
        EXPECT_EQ(line.request, c.request) << c.arguments;
        EXPECT_EQ(runState.dryRun, c.dryRun) << c.arguments;
        EXPECT_EQ(runState.verbose, c.verbose) << c.arguments;
        EXPECT_EQ(line.unknownWord, c.unknownWord) << c.arguments;
        EXPECT_EQ(runState.reportPath, c.reportPath) << c.arguments;
    }
}

// One command line through every parser that reads it: the word parser
// (POSIX) and the allocation-free look for words that ask for no check over
// the same argv; the one-text parser (Windows) and its allocation-free look
// over the words joined by spaces. The parsers must give the request of
// their platform, the looks must agree with them, and where both platforms
// run a check they must read the same settings.
TEST(CommandLineTest, EveryParserGivesTheSameRequest) {
    struct Case {
        std::vector<std::string> words;
        CommandRequest posix;
        CommandRequest windows;
    };
    const Case cases[] = {
        {{}, kRequestCheck, kRequestCheck},
        {{"-r", "2"}, kRequestCheck, kRequestCheck},
        {{"-r2"}, kRequestCheck, kRequestCheck},
        {{"-i", "req.ini", "-l", "out.log", "-r", "7", "-j", "r.xml"},
         kRequestCheck,
         kRequestCheck},
        {{"-l", "-r", "2"}, kRequestCheck, kRequestCheck},
        {{"-l", "-x"}, kRequestCheck, kRequestCheck},
        {{"--verbose", "-r", "2"}, kRequestCheck, kRequestCheck},
        {{"--dry-run", "-r", "2"}, kRequestCheck, kRequestCheck},
        {{"--exit-status", "-r", "2"}, kRequestCheck, kRequestCheck},
        {{"-r", "2", "--exit-status", "--dry-run"}, kRequestCheck, kRequestCheck},
        {{"--exit-status", "-x"}, kRequestUsageError, kRequestCheck},
        {{"--exit-status=1"}, kRequestUsageError, kRequestUsageError},
        {{"-h"}, kRequestHelp, kRequestHelp},
        {{"-r", "2", "-h"}, kRequestHelp, kRequestHelp},
        {{"-V"}, kRequestVersion, kRequestVersion},
        {{"-V", "-h"}, kRequestHelp, kRequestHelp},
        {{"--help"}, kRequestHelp, kRequestHelp},
        {{"--version", "-r", "2"}, kRequestVersion, kRequestVersion},
        {{"-l", "--help"}, kRequestHelp, kRequestHelp},
        {{"--bogus", "-r", "2"}, kRequestUsageError, kRequestUsageError},
        {{"--help", "--bogus"}, kRequestUsageError, kRequestUsageError},
        {{"--dry-run", "--bogus"}, kRequestUsageError, kRequestUsageError},
        // Windows passes over what it does not know; POSIX refuses it.
        {{"-r2", "-x"}, kRequestUsageError, kRequestCheck},
        {{"-r", "2", "-hx"}, kRequestUsageError, kRequestCheck},
        {{"-?"}, kRequestUsageError, kRequestHelp},
        {{"/?"}, kRequestStrayWord, kRequestHelp},
        {{"/h"}, kRequestStrayWord, kRequestHelp},
        {{"/V", "/r", "2"}, kRequestStrayWord, kRequestVersion},
        {{"2"}, kRequestStrayWord, kRequestCheck},
        {{"foo"}, kRequestStrayWord, kRequestCheck},
        {{"-r", "2", "3"}, kRequestStrayWord, kRequestCheck},
        {{"-i"}, kRequestNoValue, kRequestCheck},
        {{"-r", "2", "-l"}, kRequestNoValue, kRequestCheck},
        {{"-j"}, kRequestNoValue, kRequestCheck},
        {{"-r", "abc"}, kRequestBadNumber, kRequestCheck},
        // A value is never an option on POSIX; on Windows every word is
        // looked at.
        {{"-l", "-h"}, kRequestCheck, kRequestHelp},
    };
    for (const Case& c : cases) {
        std::string joined;
        std::vector<std::string> argvWords = {"latcheck"};
        for (const std::string& word : c.words) {
            joined += (joined.empty() ? "" : " ") + word;
            argvWords.push_back(word);
        }
        std::vector<char*> argv;
        for (std::string& word : argvWords) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);

        ResetRunState();
        const CommandLine posix = ParseOptionWords(c.words, "-", kHere, '/');
        const RunState posixState = runState;
        EXPECT_EQ(posix.request, c.posix) << "words: " << joined;
        EXPECT_EQ(ArgumentsAskForNoCheck(static_cast<int>(argvWords.size()), argv.data(), "-"),
                  c.posix != kRequestCheck || posixState.dryRun)
            << "argv: " << joined;

        ResetRunState();
        const CommandLine windows = ParseOptions(joined, "/-", kHere, '/');
        EXPECT_EQ(windows.request, c.windows) << "text: " << joined;
        EXPECT_EQ(TextAsksForNoCheck(joined, "/-"), c.windows != kRequestCheck || runState.dryRun)
            << "text: " << joined;

        if (c.posix == kRequestCheck && c.windows == kRequestCheck) {
            EXPECT_EQ(runState.requirementsPath, posixState.requirementsPath) << joined;
            EXPECT_EQ(runState.resultLogPath, posixState.resultLogPath) << joined;
            EXPECT_EQ(runState.returnNumber, posixState.returnNumber) << joined;
            EXPECT_EQ(runState.reportPath, posixState.reportPath) << joined;
            EXPECT_EQ(runState.verbose, posixState.verbose) << joined;
            EXPECT_EQ(runState.dryRun, posixState.dryRun) << joined;
            EXPECT_EQ(runState.exitStatus, posixState.exitStatus) << joined;
        }
    }
}

// Every row of the option table is read by every parser of its platform,
// and listed in both usages: an option added to the table is an option
// everywhere.
TEST(CommandLineTest, EveryOptionOfTheTableIsUnderstood) {
    for (const OptionSpec& option : kOptions) {
        std::vector<std::string> spellings;
        if (option.letter != '\0') {
            spellings.push_back(std::string("-") + option.letter);
            spellings.push_back(std::string("/") + option.letter);
        }
        if (!option.longName.empty()) {
            spellings.emplace_back(option.longName);
        }
        for (const std::string& spelling : spellings) {
            std::vector<std::string> words = {spelling};
            if (option.takesValue) {
                words.emplace_back("3");
            }
            const std::string joined = words.size() == 1 ? spelling : spelling + " 3";
            const bool posixToo = option.platform == kEveryPlatform && spelling[0] != '/';
            const bool asksAlone = option.id == kOptionHelp || option.id == kOptionVersion;
            const CommandRequest expected = option.id == kOptionHelp      ? kRequestHelp
                                            : option.id == kOptionVersion ? kRequestVersion
                                                                          : kRequestCheck;
            if (posixToo) {
                ResetRunState();
                EXPECT_EQ(ParseOptionWords(words, "-", kHere, '/').request, expected) << spelling;
            }
            ResetRunState();
            EXPECT_EQ(ParseOptions(joined, "/-", kHere, '/').request, expected) << spelling;
            ResetRunState();
            EXPECT_EQ(ParseOptionWords(words, "/-", kHere, '/').request, expected) << spelling;
            if (!option.takesValue && !asksAlone) {
                EXPECT_TRUE(runState.verbose || runState.dryRun || runState.exitStatus) << spelling;
            }
        }
        const std::string usage = UsageText();
        if (option.platform == kEveryPlatform && option.letter != '\0') {
            EXPECT_NE(usage.find(std::string("  -") + option.letter), std::string::npos)
                << option.letter;
        }
        if (option.platform == kWindowsOnly) {
            EXPECT_NE(usage.find(std::string("/") + option.letter + " is --"), std::string::npos)
                << option.letter;
        }
        if (!option.longName.empty()) {
            EXPECT_NE(usage.find(option.longName), std::string::npos) << option.longName;
        }
        if (option.takesValue) {
            const std::string item =
                "[-" + std::string(1, option.letter) + " " + std::string(option.valueName) + "]";
            EXPECT_NE(ShortUsage().find(item), std::string::npos) << item;
            EXPECT_NE(usage.find(item), std::string::npos) << item;
        }
    }
}

// The usages fit a terminal of 80 columns and end every line.
TEST(CommandLineTest, UsageLinesFitEightyColumns) {
    for (const std::string& text :
         {UsageText(), ShortUsage(),
          OptionsSynopsis("Usage: latseal judge", {kOptionDryRun, kOptionExitStatus})}) {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos;
             start = end + 1, end = text.find('\n', start)) {
            EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
        }
    }
    EXPECT_EQ(OptionsSynopsis("Usage: x", {kOptionRequirements, kOptionResultLog, kOptionReport,
                                           kOptionReturnNumber, kOptionDryRun}),
              "Usage: x [--verbose] [--exit-status]\n");
}

// --exit-status is a flag of the check, on both platforms, read wherever it
// stands; without it a check ends with 0.
TEST(CommandLineTest, ExitStatusIsAskedForByItsWord) {
    const std::vector<std::vector<std::string>> asked = {
        {"--exit-status"}, {"-r", "2", "--exit-status"}, {"-l", "--exit-status"}};
    for (const std::vector<std::string>& words : asked) {
        ResetRunState();
        EXPECT_EQ(ParseOptionWords(words, "-", kHere, '/').request, kRequestCheck) << words.size();
        EXPECT_TRUE(runState.exitStatus) << words.size();
    }
    ResetRunState();
    ParseOptionWords({"-r", "2", "--verbose", "--dry-run"}, "-", kHere, '/');
    EXPECT_FALSE(runState.exitStatus);
    ResetRunState();
    ParseOptions("/r 2 --exit-status", "/-", kHere, '\\');
    EXPECT_TRUE(runState.exitStatus);
    ResetRunState();
    ParseOptions("/i \"C:\\a --exit-status\" /r 2", "/-", kHere, '\\');
    EXPECT_FALSE(runState.exitStatus);
}

using RefusedNumberTest = CheckTest;

// Where the check itself refuses the return number (Windows), the
// diagnostics still open with the requirements file, as after every check,
// and the FAIL note is appended.
TEST_F(RefusedNumberTest, DiagnosticsOpenWithTheRequirementsFile) {
    for (const std::string& value : {std::string("abc"), std::string()}) {
        ResetRunState();
        ParseOptions("/i ..\\req.ini /r \"" + value + "\"", "/-", kHere, '\\');
        ASSERT_TRUE(runState.returnNumberRefused) << value;
        EXPECT_FALSE(ReturnNumberAccepted()) << value;
        const std::vector<std::string> expected = {
            "latcheck: requirements file: ..\\req.ini, return number '" + value + "'",
            "latcheck: FAIL: the return number '" + value + "' is not a whole number"};
        EXPECT_EQ(runState.diagnostics, expected) << value;
        EXPECT_TRUE(runState.outcomeWritten) << value;
    }
}

TEST(CommandLineTest, UnknownLongOptionIsNamed) {
    const CommandLine line = ParseOptionWords({"--bogus", "--other"}, "-", kHere, '/');
    EXPECT_EQ(line.request, kRequestUsageError);
    EXPECT_EQ(line.unknownWord, "--bogus");
}

TEST(CommandLineTest, RefusedReturnNumberIsNamed) {
    const CommandLine line = ParseOptionWords({"-i", "req.ini", "-r", "abc"}, "-", kHere, '/');
    EXPECT_EQ(line.request, kRequestBadNumber);
    EXPECT_EQ(line.unknownWord, "abc");
    EXPECT_EQ(ParseOptionWords({"-r", ""}, "-", kHere, '/').unknownWord, "");
}

// Each refusal names the first word at fault, and says what is wrong with it.
TEST(CommandLineTest, RefusalNamesTheFirstWordAtFault) {
    struct Case {
        std::vector<std::string> words;
        CommandRequest request;
        std::string text;
    };
    const Case cases[] = {
        {{"-x", "2"}, kRequestUsageError, "unknown option '-x'"},
        {{"2", "-x"},
         kRequestStrayWord,
         "unexpected argument '2': it is neither an option nor an option's value"},
        {{"-r", "1", "-i"}, kRequestNoValue, "the option '-i' needs a value"},
        {{"-rabc"}, kRequestBadNumber, "the return number 'abc' is not a whole number"},
        {{"--bogus", "-x"}, kRequestUsageError, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        ResetRunState();
        const CommandLine line = ParseOptionWords(c.words, "-", kHere, '/');
        EXPECT_EQ(line.request, c.request) << c.words[0];
        EXPECT_EQ(RefusalText(line), c.text) << c.words[0];
    }
    // What is no refusal has no reason, whatever word it carries.
    EXPECT_EQ(RefusalText(CommandLine{kRequestHelp, "-x"}), "");
    EXPECT_EQ(RefusalText(CommandLine{kRequestCheck, "-x"}), "");
}

TEST(CommandLineTest, PathsHaveNoLengthLimit) {
    const std::string longPath(5000, 'p');
    ParseOptions("-i " + longPath + " -l " + longPath + "x", "-", kHere, '/');
    EXPECT_EQ(runState.requirementsPath, longPath);
    EXPECT_EQ(runState.resultLogPath, longPath + "x");
}

TEST(CommandLineTest, DefaultRequirementsFileIsInTheParent) {
    struct Case {
        std::string directory;
        char separator;
        std::string path;
    };
    const std::string deep = "/" + std::string(1000, 'd') + "/tests";
    const Case cases[] = {
        {"/kit/tests", '/', "/kit/pcilatreq.ini"},
        {"/kit", '/', "/pcilatreq.ini"},
        {"/", '/', "/pcilatreq.ini"},
        {"D:\\kit\\tests", '\\', "D:\\kit\\pcilatreq.ini"},
        {"D:\\", '\\', "D:\\pcilatreq.ini"},
        {deep, '/', "/" + std::string(1000, 'd') + "/pcilatreq.ini"},
        // An unknown directory still names the parent.
        {"", '/', "../pcilatreq.ini"},
        {"", '\\', "..\\pcilatreq.ini"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DefaultRequirementsPath(c.directory, c.separator), c.path) << c.directory;
    }
}

}  // namespace
