// Options: where they are recognised, how their values are read, and the
// defaults when they are absent.
#include <string>

#include "run/command_line.h"
#include "run/run_state.h"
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
        // Quotes are not removed: a value ends at the first space.
        {"-l \"my log\"", "-", kDefaultPath, "\"my", 0},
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
