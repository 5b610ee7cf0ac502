// Fuzz target: reading the options from arbitrary command lines. The input is
// the list of arguments, separated by NUL bytes (which no argument can hold).
// The settings must be those the option rules give: an option is a word that
// starts with its lead and letter, the first such word counts, and its value
// is the rest of that word (white space before it skipped) or, when nothing
// is left, the whole next word; an absent option gives the default. Words
// starting with "--" are long options, and any but the five known ones asks
// for a usage error; so do a word that is no option nor an option's value
// and an option without its value. A return number value that is not a
// whole number (white space at its ends aside) asks for the usage too, after
// those, and leaves the number 0. The allocation-free look for words that
// ask for no check must agree with the parser.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_env.h"
#include "run/command_line.h"
#include "state/run_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The index among `words` of option `letter`: the first word that starts
// with the first of the platform's leads that any word starts with together
// with the letter; words.size() when none does.
UNTRACED_MODEL std::size_t FindOptionPlainly(const std::vector<std::string>& words, char letter) {
    for (const char lead : OptionLeads()) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i].size() >= 2 && words[i][0] == lead && words[i][1] == letter) {
                return i;
            }
        }
    }
    return words.size();
}

// The value of the option word at `at`.
UNTRACED_MODEL std::string ReadValuePlainly(const std::vector<std::string>& words, std::size_t at) {
    std::string rest = words[at].substr(2);
    while (!rest.empty() && IsScanWhiteSpace(rest.front())) {
        rest.erase(0, 1);
    }
    if (!rest.empty()) {
        return rest;
    }
    return at + 1 < words.size() ? words[at + 1] : std::string();
}

// Whether `word` holds anything but white space after its first two
// characters.
UNTRACED_MODEL bool HasValueJoinedPlainly(const std::string& word) {
    for (std::size_t at = 2; at < word.size(); ++at) {
        if (!IsScanWhiteSpace(word[at])) {
            return true;
        }
    }
    return false;
}

// What the words ask for but a refused return number: --help and -h help,
// --version and -V the version; a refusal, which wins, for the first word
// that is any other long option but --verbose, --dry-run and --exit-status,
// an option word of another letter than i, l, r and j (or with more after h
// or V), a word that is no option and not the word after an option of those
// four letters with nothing after its letter, or such an option as the last
// word. Long options count wherever they stand; an option of the four
// letters is one also as another's value. `refused` is set to the word a
// refusal names.
UNTRACED_MODEL CommandRequest RequestPlainly(const std::vector<std::string>& words,
                                             std::string& refused) {
    bool help = false;
    bool version = false;
    bool value = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool isValue = value;
        value = false;
        CommandRequest refusal = kRequestCheck;
        if (word.size() >= 2 && word[0] == '-' && word[1] == '-') {
            help = help || word == "--help";
            version = version || word == "--version";
            if (word != "--help" && word != "--version" && word != "--verbose" &&
                word != "--dry-run" && word != "--exit-status") {
                refusal = kRequestUsageError;
            }
        } else if (word.size() >= 2 && word[0] == '-' &&
                   (word[1] == 'i' || word[1] == 'l' || word[1] == 'r' || word[1] == 'j')) {
            value = !HasValueJoinedPlainly(word);
            if (value && i + 1 == words.size()) {
                refusal = kRequestNoValue;
            }
        } else if (isValue) {
            continue;
        } else if (word == "-h") {
            help = true;
        } else if (word == "-V") {
            version = true;
        } else if (word.size() >= 2 && word[0] == '-') {
            refusal = kRequestUsageError;
        } else {
            refusal = kRequestStrayWord;
        }
        if (refusal != kRequestCheck) {
            refused = word;
            return refusal;
        }
    }
    return help ? kRequestHelp : version ? kRequestVersion : kRequestCheck;
}

// Reads `value` as a whole number in the range of int, white space at its
// ends allowed: sign and digits only, checked the long way, through the text
// the number prints as.
UNTRACED_MODEL bool ReadWholeNumberPlainly(std::string value, int& number) {
    while (!value.empty() && IsScanWhiteSpace(value.front())) {
        value.erase(0, 1);
    }
    while (!value.empty() && IsScanWhiteSpace(value.back())) {
        value.pop_back();
    }
    std::string digits = value;
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        digits.erase(0, 1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    int read = 0;
    if (!ReadDecimal(digits, 0, read) ||
        std::to_string(read < 0 ? -static_cast<long long>(read) : read) != digits) {
        // The digits give another number (beyond the range) than they say;
        // only INT_MIN's magnitude is beyond INT_MAX and still in range.
        if (!(negative && digits == "2147483648")) {
            return false;
        }
    }
    ReadDecimal(value, 0, number);
    return true;
}

UNTRACED_MODEL bool HasWord(const std::vector<std::string>& words, std::string_view wanted) {
    for (const std::string& word : words) {
        if (word == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReuseLargeBlocks();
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
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    ResetRunState();
    const CommandLine line = ParseCommandLine(static_cast<int>(arguments.size()), argv.data());
    const std::vector<std::string> words(arguments.begin() + 1, arguments.end());

    const std::size_t requirements = FindOptionPlainly(words, 'i');
    if (requirements == words.size()) {
        const std::string directory = CurrentDirectoryPath();
        const std::string expected =
            directory.substr(0, directory.rfind(DirectorySeparator()) + 1) + "pcilatreq.ini";
        FuzzCheck(runState.requirementsPath == expected, "the default requirements path is wrong");
    } else {
        FuzzCheck(runState.requirementsPath == ReadValuePlainly(words, requirements),
                  "the requirements path is not the value of its option");
    }
    const std::size_t resultLog = FindOptionPlainly(words, 'l');
    FuzzCheck(
        runState.resultLogPath == (resultLog == words.size() ? std::string("latcheck.log")
                                                             : ReadValuePlainly(words, resultLog)),
        "the result log path is not the value of its option, or the default");
    const std::size_t report = FindOptionPlainly(words, 'j');
    FuzzCheck(runState.reportAsked == (report != words.size()), "the report was asked or not");
    FuzzCheck(runState.reportPath ==
                  (report == words.size() ? std::string() : ReadValuePlainly(words, report)),
              "the report path is not the value of its option");
    const std::size_t returnOption = FindOptionPlainly(words, 'r');
    int expectedNumber = 0;
    bool numberRefused = false;
    if (returnOption != words.size()) {
        numberRefused =
            !ReadWholeNumberPlainly(ReadValuePlainly(words, returnOption), expectedNumber);
        if (numberRefused) {
            expectedNumber = 0;
        }
    }
    FuzzCheck(runState.returnNumber == expectedNumber, "the return number differs");
    std::string refused;
    CommandRequest expectedRequest = RequestPlainly(words, refused);
    const bool refusedWord = expectedRequest == kRequestUsageError ||
                             expectedRequest == kRequestStrayWord ||
                             expectedRequest == kRequestNoValue;
    if (numberRefused && !refusedWord) {
        expectedRequest = kRequestBadNumber;
        refused = ReadValuePlainly(words, returnOption);
    }
    FuzzCheck(line.request == expectedRequest, "the request differs");
    FuzzCheck(expectedRequest == kRequestCheck || expectedRequest == kRequestHelp ||
                  expectedRequest == kRequestVersion || line.unknownWord == refused,
              "the refusal does not name the word at fault");
    // The look that runs before any allocation may fail must see what the
    // parser sees.
    FuzzCheck(ArgumentsAskForNoCheck(static_cast<int>(arguments.size()), argv.data(), "-") ==
                  (expectedRequest != kRequestCheck || HasWord(words, "--dry-run")),
              "the look for words that ask for no check differs from the parser");
    FuzzCheck(runState.verbose == HasWord(words, "--verbose"), "the verbose flag differs");
    FuzzCheck(runState.dryRun == HasWord(words, "--dry-run"), "the dry-run flag differs");
    FuzzCheck(runState.exitStatus == HasWord(words, "--exit-status"),
              "the exit-status flag differs");
    return 0;
}
