// The command line as a POSIX process receives it: the arguments of main(),
// without the program path, each a word of its own.
#include <string>
#include <vector>

#include "run/command_line.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"

namespace {

using ProcessCommandLineTest = CheckTest;

// Runs ParseCommandLine over `argv` as main() would receive it.
void ParseArguments(std::vector<std::string> words) {
    // The pointers lead into the strings of `words`, this function's own copy, so they hold until
    // the call returns; growing `words` after this point could leave them dangling.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST_F(ProcessCommandLineTest, TheProgramPathIsNeverSearched) {
    // Searched as text, the path would yield an -l option with the value "ab/latcheck"; the
    // default log name shows that argv[0] is left out.
    ParseArguments({"/opt/kit -lab/latcheck", "-r", "2"});
    EXPECT_EQ(runState.resultLogPath, "latcheck.log");
    EXPECT_EQ(runState.returnNumber, 2);
    // No reset comes between the two calls, so the 0 also shows that a parse without -r replaces
    // the earlier 2.
    ParseArguments({"/opt/pci-lab -r9/latcheck"});
    EXPECT_EQ(runState.returnNumber, 0);
}

TEST_F(ProcessCommandLineTest, EachArgumentIsAWord) {
    // "-r" serves twice here: as the value of -l, and as the option that reads 5.
    ParseArguments({"latcheck", "-l", "-r", "5"});
    EXPECT_EQ(runState.resultLogPath, "-r");
    EXPECT_EQ(runState.returnNumber, 5);
    ParseArguments({"latcheck", "-i", "../dir with space/req.ini", "-l", "my log"});
    EXPECT_EQ(runState.requirementsPath, "../dir with space/req.ini");
    EXPECT_EQ(runState.resultLogPath, "my log");
}

TEST_F(ProcessCommandLineTest, LongOptionsAreRead) {
    ResetRunState();
    ParseArguments({"latcheck", "--dry-run", "-r", "3"});
    EXPECT_TRUE(runState.dryRun);
    EXPECT_EQ(runState.returnNumber, 3);
    // Built by hand because ParseArguments drops the returned CommandLine, which carries the
    // request.
    std::vector<std::string> words = {"latcheck", "--help"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data()).request, kRequestHelp);
}

TEST_F(ProcessCommandLineTest, DefaultRequirementsPathComesFromTheCurrentDirectory) {
    ParseArguments({"latcheck"});
    EXPECT_EQ(std::filesystem::path(runState.requirementsPath),
              std::filesystem::current_path().parent_path() / "pcilatreq.ini");
}

}  // namespace
