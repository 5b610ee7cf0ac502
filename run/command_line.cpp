#include "run/command_line.h"

#include <climits>

#include "platform/process_env.h"
#include "run/run_state.h"
#include "text/text_scan.h"

namespace {

// Whether `at` lies inside double quotes: after an odd number of them.
bool InsideQuotes(std::string_view text, std::size_t at) {
    std::size_t quotes = 0;
    for (std::size_t i = 0; i < at; ++i) {
        quotes += text[i] == '"' ? 1 : 0;
    }
    return quotes % 2 == 1;
}

// Options begin words; a lead inside a word, as in "../my-lab/req.ini", is
// part of a value, and so is one inside a quoted value.
bool StartsWord(std::string_view text, std::size_t at) {
    const bool afterBlank = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t';
    return afterBlank && !InsideQuotes(text, at);
}

// The first occurrence of `option` that starts a word, or npos.
std::size_t FindWordStart(std::string_view text, std::string_view option) {
    for (std::size_t at = text.find(option); at != std::string_view::npos;
         at = text.find(option, at + 1)) {
        if (StartsWord(text, at)) {
            return at;
        }
    }
    return std::string_view::npos;
}

// A path value from `from` on: white space skipped, then the quoted text
// without its quotes when it starts with a double quote, else one word.
std::string ScanPath(std::string_view text, std::size_t from) {
    while (from < text.size() && IsScanSpace(text[from])) {
        ++from;
    }
    if (from < text.size() && text[from] == '"') {
        const std::size_t close = text.find('"', from + 1);
        const std::size_t end = close == std::string_view::npos ? text.size() : close;
        return std::string(text.substr(from + 1, end - from - 1));
    }
    return ScanWord(text, from);
}

// The index of the first word that is the option `letter` behind a lead from
// `leads` (tried in order), or words.size().
std::size_t FindOptionWord(const std::vector<std::string>& words, std::string_view leads,
                           char letter) {
    for (const char lead : leads) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            if (word.size() >= 2 && word[0] == lead && word[1] == letter) {
                return i;
            }
        }
    }
    return words.size();
}

// The value of the option word at `at`: the rest of the word, or else the
// whole next word.
std::string OptionWordValue(const std::vector<std::string>& words, std::size_t at) {
    const std::string& word = words[at];
    std::size_t rest = 2;
    while (rest < word.size() && IsScanSpace(word[rest])) {
        ++rest;
    }
    if (rest < word.size()) {
        return word.substr(rest);
    }
    return at + 1 < words.size() ? words[at + 1] : std::string();
}

// Reads the long options among `words` into runState and the request.
CommandLine ReadLongOptions(const std::vector<std::string>& words) {
    CommandLine line;
    bool help = false;
    bool version = false;
    for (const std::string& word : words) {
        if (word.rfind("--", 0) != 0) {
            continue;
        }
        if (word == "--help") {
            help = true;
        } else if (word == "--version") {
            version = true;
        } else if (word == "--verbose") {
            runState.verbose = true;
        } else if (word == "--dry-run") {
            runState.dryRun = true;
        } else if (line.request != kRequestUsageError) {
            line.request = kRequestUsageError;
            line.unknownWord = word;
        }
    }
    if (line.request != kRequestUsageError) {
        line.request = help ? kRequestHelp : version ? kRequestVersion : kRequestCheck;
    }
    return line;
}

}  // namespace

bool ReadReturnNumber(std::string_view value, int& number) {
    while (!value.empty() && IsScanSpace(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && IsScanSpace(value.back())) {
        value.remove_suffix(1);
    }
    const bool negative = !value.empty() && value.front() == '-';
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        value.remove_prefix(1);
    }
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    // ScanDecimal would give the nearest end of the range for a number
    // beyond it, which is not the number written.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long magnitude = 0;
    for (const char digit : value) {
        magnitude = magnitude * 10 + (digit - '0');
        if (magnitude > limit) {
            return false;
        }
    }
    number = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

std::size_t FindOption(std::string_view arguments, std::string_view leads, char letter) {
    for (const char lead : leads) {
        const char option[] = {lead, letter};
        const std::size_t at = FindWordStart(arguments, std::string_view(option, 2));
        if (at != std::string_view::npos) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::string DefaultRequirementsPath(std::string_view currentDirectory, char separator) {
    const std::size_t last = currentDirectory.rfind(separator);
    if (last == std::string_view::npos) {
        return std::string("..") + separator + kDefaultRequirementsName;
    }
    return std::string(currentDirectory.substr(0, last + 1)) + kDefaultRequirementsName;
}

void ParseOptions(std::string_view arguments, std::string_view leads,
                  std::string_view currentDirectory, char separator) {
    constexpr std::size_t npos = std::string_view::npos;
    // The value starts two characters after the option, that is right after
    // the letter.
    std::size_t at = FindOption(arguments, leads, 'i');
    runState.requirementsPath = at == npos ? DefaultRequirementsPath(currentDirectory, separator)
                                           : ScanPath(arguments, at + 2);
    at = FindOption(arguments, leads, 'l');
    runState.resultLogPath = at == npos ? kDefaultResultLogName : ScanPath(arguments, at + 2);
    at = FindOption(arguments, leads, 'r');
    runState.returnNumber = 0;
    if (at != npos) {
        const std::string value = ScanWord(arguments, at + 2);
        if (!ReadReturnNumber(value, runState.returnNumber)) {
            runState.returnNumberRefused = true;
            runState.returnNumberText = value;
        }
    }
}

CommandLine ParseOptionWords(const std::vector<std::string>& words, std::string_view leads,
                             std::string_view currentDirectory, char separator) {
    std::size_t at = FindOptionWord(words, leads, 'i');
    runState.requirementsPath = at == words.size()
                                    ? DefaultRequirementsPath(currentDirectory, separator)
                                    : OptionWordValue(words, at);
    at = FindOptionWord(words, leads, 'l');
    runState.resultLogPath =
        at == words.size() ? kDefaultResultLogName : OptionWordValue(words, at);
    at = FindOptionWord(words, leads, 'r');
    runState.returnNumber = 0;
    const std::string number = at == words.size() ? std::string() : OptionWordValue(words, at);
    const bool numberRefused =
        at != words.size() && !ReadReturnNumber(number, runState.returnNumber);
    CommandLine line = ReadLongOptions(words);
    if (numberRefused && line.request != kRequestUsageError) {
        line.request = kRequestBadNumber;
        line.unknownWord = number;
    }
    return line;
}

CommandLine ParseCommandLine() {
    std::vector<std::string> words;
    if (CommandLineWords(words)) {
        return ParseOptionWords(words, OptionLeads(), CurrentDirectoryPath(), DirectorySeparator());
    }
    ParseOptions(CommandLineArguments(), OptionLeads(), CurrentDirectoryPath(),
                 DirectorySeparator());
    return CommandLine{};
}

std::string UsageText() {
    return std::string(
        "Usage: latcheck [-i REQUIREMENTS] [-l RESULT_LOG] [-r N] [--verbose] [--dry-run]\n"
        "       latcheck --help | --version\n"
        "Judges the latency test runs in alpcilat.log against the section of the\n"
        "sealed requirements file that the return number selects.\n"
        "\n"
        "Options:\n"
        "  -i PATH      the sealed requirements file\n"
        "               (default: pcilatreq.ini in the parent of the current directory)\n"
        "  -l PATH      the result log (default: latcheck.log)\n"
        "  -r N         the return number, a whole number: the section headed\n"
        "               \"Return#= N\" (default: 0)\n"
        "  --verbose    also list every test with its counts on standard error\n"
        "  --dry-run    judge without changing any file: print the counts and\n"
        "               the text the check would append\n"
        "  --help       show this help and exit\n"
        "  --version    show the version and exit\n"
        "A value follows its option as the next argument or in the same one (-r2).\n"
        "\n"
        "Files: the requirements file is unsealed in place to be read and sealed\n"
        "again. The verdict is appended to alpcilat.log in the current directory,\n"
        "which is then copied to the result log, unless some required runs are\n"
        "missing (tests not run). The reasons go to standard error, lines\n"
        "starting with \"latcheck: \".\n"
        "\n"
        "Exit status: 0 after every check, whatever its outcome (the outcome is in\n"
        "the files); with --dry-run 0 PASS, 1 FAIL, 2 tests not run; 2 for an\n"
        "unknown option.\n");
}
