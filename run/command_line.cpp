#include "run/command_line.h"

#include <climits>

#include "platform/process_env.h"
#include "state/run_state.h"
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

// The options that take a value: a word that is one of them without the
// value joined to it takes the next word as its value.
constexpr std::string_view kValueLetters = "ilrj";

// Whether the option word `word` (lead and letter) has its value joined to
// it: anything but white space after the letter.
bool HasJoinedValue(std::string_view word) {
    for (std::size_t at = 2; at < word.size(); ++at) {
        if (!IsScanSpace(word[at])) {
            return true;
        }
    }
    return false;
}

// Notes the word `word`, which asks for help or the version or sets a flag
// of runState. Returns false for a word it does not know.
bool ReadRequestWord(std::string_view word, bool& help, bool& version) {
    if (word == "--help" || word == "-h" || word.rfind("/?", 0) == 0) {
        help = true;
    } else if (word == "--version" || word == "-V") {
        version = true;
    } else if (word == "--verbose") {
        runState.verbose = true;
    } else if (word == "--dry-run") {
        runState.dryRun = true;
    } else {
        return false;
    }
    return true;
}

// Reads `words`, the long options and request words of a command line, into
// runState and the request: an unknown word asks for a usage error naming
// the first one, which wins over help and version; help wins over version.
CommandLine ReadRequestWords(const std::vector<std::string>& words) {
    CommandLine line;
    bool help = false;
    bool version = false;
    for (const std::string& word : words) {
        if (!ReadRequestWord(word, help, version) && line.request != kRequestUsageError) {
            line.request = kRequestUsageError;
            line.unknownWord = word;
        }
    }
    if (line.request != kRequestUsageError) {
        line.request = help ? kRequestHelp : version ? kRequestVersion : kRequestCheck;
    }
    return line;
}

// The words among `words` that are no part of a check's settings: the long
// options, wherever they stand, and option words whose letter the checker
// does not know ("-x", "-R", "-h", "-V"). The value of an option that takes
// one is no option word, even when it looks like one ("-l -x").
std::vector<std::string> RequestWords(const std::vector<std::string>& words,
                                      std::string_view leads) {
    std::vector<std::string> requests;
    bool value = false;
    for (const std::string& word : words) {
        const bool isValue = value;
        value = false;
        if (word.rfind("--", 0) == 0) {
            requests.push_back(word);
        } else if (!isValue && word.size() >= 2 && leads.find(word[0]) != std::string_view::npos) {
            if (kValueLetters.find(word[1]) == std::string_view::npos) {
                requests.push_back(word);
            } else {
                value = !HasJoinedValue(word);
            }
        }
    }
    return requests;
}

// The words of the one-text command line `arguments` that start with "--"
// or "/?", at the start of a word and outside quotes, each up to the next
// white space.
std::vector<std::string> RequestWordsInText(std::string_view arguments) {
    std::vector<std::string> requests;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view rest = arguments.substr(at);
        if ((rest.rfind("--", 0) == 0 || rest.rfind("/?", 0) == 0) && StartsWord(arguments, at)) {
            std::string word = ScanWord(arguments, at);
            at += word.size();
            requests.push_back(std::move(word));
        }
    }
    return requests;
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

CommandLine ParseOptions(std::string_view arguments, std::string_view leads,
                         std::string_view currentDirectory, char separator) {
    constexpr std::size_t npos = std::string_view::npos;
    // The value starts two characters after the option, that is right after
    // the letter.
    std::size_t at = FindOption(arguments, leads, 'i');
    runState.requirementsPath = at == npos ? DefaultRequirementsPath(currentDirectory, separator)
                                           : ScanPath(arguments, at + 2);
    at = FindOption(arguments, leads, 'l');
    runState.resultLogPath = at == npos ? kDefaultResultLogName : ScanPath(arguments, at + 2);
    at = FindOption(arguments, leads, 'j');
    runState.reportAsked = at != npos;
    runState.reportPath = at == npos ? std::string() : ScanPath(arguments, at + 2);
    at = FindOption(arguments, leads, 'r');
    runState.returnNumber = 0;
    if (at != npos) {
        const std::string value = ScanWord(arguments, at + 2);
        if (!ReadReturnNumber(value, runState.returnNumber)) {
            runState.returnNumberRefused = true;
            runState.returnNumberText = value;
        }
    }
    return ReadRequestWords(RequestWordsInText(arguments));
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
    at = FindOptionWord(words, leads, 'j');
    runState.reportAsked = at != words.size();
    runState.reportPath = at == words.size() ? std::string() : OptionWordValue(words, at);
    at = FindOptionWord(words, leads, 'r');
    runState.returnNumber = 0;
    const std::string number = at == words.size() ? std::string() : OptionWordValue(words, at);
    const bool numberRefused =
        at != words.size() && !ReadReturnNumber(number, runState.returnNumber);
    CommandLine line = ReadRequestWords(RequestWords(words, leads));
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
    return ParseOptions(CommandLineArguments(), OptionLeads(), CurrentDirectoryPath(),
                        DirectorySeparator());
}

std::string UsageText() {
    return std::string(
        "Usage: latcheck [-i REQUIREMENTS] [-l RESULT_LOG] [-r N] [-j REPORT] [--verbose]\n"
        "                [--dry-run]\n"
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
        "  -j PATH      also write a JUnit XML report of the check to PATH\n"
        "  --verbose    also list every test with its counts on the diagnostics channel\n"
        "  --dry-run    judge without changing any file (but the -j report): show\n"
        "               the counts and the text the check would append\n"
        "  -h, --help   show this help and exit\n"
        "  -V, --version  show the version and exit\n"
        "A value follows its option as the next argument or in the same one (-r2).\n"
        "On Windows the options are also written /i, /l, /r, /j, and /? is --help.\n"
        "\n"
        "Files: the requirements file is only read. The verdict is appended to\n"
        "alpcilat.log in the current directory, which is then copied to the\n"
        "result log, unless some required runs are missing (tests not run). The\n"
        "reasons go to the diagnostics channel (standard error on POSIX), lines\n"
        "starting with \"latcheck: \".\n"
        "\n"
        "Exit status: 0 after every check, whatever its outcome (the outcome is in\n"
        "the files); with --dry-run 0 PASS, 1 FAIL (a test fell short), 2 tests\n"
        "not run, 3 FAIL because the check could not judge (the requirements file\n"
        "or the latency log refused); 2 for an unknown option.\n");
}
