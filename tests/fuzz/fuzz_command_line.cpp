// Fuzz target: reading the options from arbitrary command lines. The input is
// the list of arguments, separated by NUL bytes (which no argument can hold).
// The settings must be those the option rules give: an option is its lead and
// letter at the start of the arguments or right after a space or tab, the
// first such occurrence counts, and its value is read from the character
// after the letter; an absent option gives the default.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_env.h"
#include "platform/process_start.h"
#include "run/command_line.h"
#include "run/run_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kAbsent = std::string_view::npos;

// Where option `letter` starts in `arguments`: the first lead of the
// platform's leads that occurs with the letter at the start of a word, at its
// first such place; kAbsent when none does.
std::size_t FindOptionPlainly(std::string_view arguments, char letter) {
    for (const char lead : OptionLeads()) {
        for (std::size_t at = 0; at + 1 < arguments.size(); ++at) {
            const bool startsWord =
                at == 0 || arguments[at - 1] == ' ' || arguments[at - 1] == '\t';
            if (startsWord && arguments[at] == lead && arguments[at + 1] == letter) {
                return at;
            }
        }
    }
    return kAbsent;
}

// The word at or after `from` in `text`, white space before it skipped; empty
// when only white space follows.
std::string ReadWordPlainly(std::string_view text, std::size_t from) {
    std::string word;
    std::size_t at = from;
    while (at < text.size() && IsScanWhiteSpace(text[at])) {
        ++at;
    }
    while (at < text.size() && !IsScanWhiteSpace(text[at])) {
        word += text[at++];
    }
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The arguments as main() receives them, behind the program path.
    std::vector<std::string> arguments = {"latcheck"};
    std::string_view rest = InputText(data, size);
    for (;;) {
        const std::size_t end = rest.find('\0');
        arguments.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    std::vector<char*> argv;
    std::string joined;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
        if (argv.size() > 1) {
            joined += (argv.size() > 2 ? " " : "") + argument;
        }
    }
    argv.push_back(nullptr);
    RecordArguments(static_cast<int>(arguments.size()), argv.data());
    FuzzCheck(CommandLineArguments() == joined, "the arguments were not joined by single spaces");

    ResetRunState();
    ParseCommandLine();

    const std::size_t requirements = FindOptionPlainly(joined, 'i');
    if (requirements == kAbsent) {
        const std::string directory = CurrentDirectoryPath();
        const std::string expected =
            directory.substr(0, directory.rfind(DirectorySeparator()) + 1) + "pcilatreq.ini";
        FuzzCheck(runState.requirementsPath == expected, "the default requirements path is wrong");
    } else {
        FuzzCheck(runState.requirementsPath == ReadWordPlainly(joined, requirements + 2),
                  "the requirements path is not the word after its option");
    }
    const std::size_t resultLog = FindOptionPlainly(joined, 'l');
    FuzzCheck(
        runState.resultLogPath == (resultLog == kAbsent ? std::string("latcheck.log")
                                                        : ReadWordPlainly(joined, resultLog + 2)),
        "the result log path is not the word after its option, or the default");
    const std::size_t returnOption = FindOptionPlainly(joined, 'r');
    int expectedNumber = 0;
    if (returnOption != kAbsent) {
        ReadDecimal(joined, returnOption + 2, expectedNumber);
    }
    FuzzCheck(runState.returnNumber == expectedNumber, "the return number differs");
    return 0;
}
