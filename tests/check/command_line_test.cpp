// Options: where they are recognised, how their values are read, and the
// defaults when they are absent.
#include <string>
#include <vector>

#include "run/command_line.h"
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
        {"/r \"2\"", 0, true, "\"2\""},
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
        {{"x-l", "foo"}, kDefaultPath, "latcheck.log", 0, kRequestCheck, false, false},
        // The first occurrence wins.
        {{"-r", "3", "-r", "4"}, kDefaultPath, "latcheck.log", 3, kRequestCheck, false, false},
        // An option written directly before another takes its text.
        {{"-l", "-r", "2"}, kDefaultPath, "-r", 2, kRequestCheck, false, false},
        {{"-i", "-l", "x"}, "-l", "x", 0, kRequestCheck, false, false},
        // Present with nothing after it: empty, not the default.
        {{"-r", "2", "-l"}, kDefaultPath, "", 2, kRequestCheck, false, false},
        {{"-i"}, "", "latcheck.log", 0, kRequestCheck, false, false},
        {{"-i", ""}, "", "latcheck.log", 0, kRequestCheck, false, false},
        // A return number that is not a whole number asks for the usage.
        {{"-r"}, kDefaultPath, "latcheck.log", 0, kRequestBadNumber, false, false},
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
        {{"-"}, kDefaultPath, "latcheck.log", 0, kRequestCheck, false, false},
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

TEST(CommandLineTest, UnknownLongOptionIsNamed) {
    const CommandLine line = ParseOptionWords({"--bogus", "--other"}, "-", kHere, '/');
    EXPECT_EQ(line.request, kRequestUsageError);
    EXPECT_EQ(line.unknownWord, "--bogus");
}

TEST(CommandLineTest, RefusedReturnNumberIsNamed) {
    const CommandLine line = ParseOptionWords({"-i", "req.ini", "-r", "abc"}, "-", kHere, '/');
    EXPECT_EQ(line.request, kRequestBadNumber);
    EXPECT_EQ(line.unknownWord, "abc");
    EXPECT_EQ(ParseOptionWords({"-r"}, "-", kHere, '/').unknownWord, "");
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
