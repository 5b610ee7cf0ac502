#include "run/command_line.h"

#include <algorithm>
#include <climits>

#include "platform/process_env.h"
#include "state/run_state.h"
#include "text/text_scan.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Whether the row `option` is understood where `leads` lead options: a
// Windows row only where the slash leads them, which is on Windows alone.
bool Understood(const OptionSpec& option, std::string_view leads) {
    return option.platform == kEveryPlatform || leads.find('/') != npos;
}

// The row of the option letter `letter` where `leads` lead options, or null.
const OptionSpec* LetterOption(char letter, std::string_view leads) {
    for (const OptionSpec& option : kOptions) {
        if (option.letter != '\0' && option.letter == letter && Understood(option, leads)) {
            return &option;
        }
    }
    return nullptr;
}

// The row of the long option `word`, or null.
const OptionSpec* LongOption(std::string_view word) {
    for (const OptionSpec& option : kOptions) {
        if (!option.longName.empty() && option.longName == word) {
            return &option;
        }
    }
    return nullptr;
}

// The letter of the option `id`.
char LetterOf(OptionId id) {
    for (const OptionSpec& option : kOptions) {
        if (option.id == id && option.letter != '\0') {
            return option.letter;
        }
    }
    return '\0';
}

// The long name of the option `id`, empty when it has none.
std::string_view LongNameOf(OptionId id) {
    for (const OptionSpec& option : kOptions) {
        if (option.id == id && !option.longName.empty()) {
            return option.longName;
        }
    }
    return {};
}

// Whether the option `id` answers on its own (help, the version) instead of
// setting something for a check.
bool AnswersAlone(OptionId id) {
    return id == kOptionHelp || id == kOptionVersion;
}

// What the words of a command line hold beside the settings, found without
// allocating: the first refusal met with the word it names, and the
// requests and flags.
struct WordsFound {
    CommandRequest refusal = kRequestCheck;
    std::string_view refused;
    bool help = false;
    bool version = false;
    bool verbose = false;
    bool dryRun = false;
    bool exitStatus = false;
};

// Notes the option `id`, which takes no value, as given.
void NoteFlag(OptionId id, WordsFound& found) {
    found.help = found.help || id == kOptionHelp;
    found.version = found.version || id == kOptionVersion;
    found.verbose = found.verbose || id == kOptionVerbose;
    found.dryRun = found.dryRun || id == kOptionDryRun;
    found.exitStatus = found.exitStatus || id == kOptionExitStatus;
}

// Notes the refusal `refusal` of the word `word`, unless one came before.
void NoteRefusal(CommandRequest refusal, std::string_view word, WordsFound& found) {
    if (found.refusal == kRequestCheck) {
        found.refusal = refusal;
        found.refused = word;
    }
}

// What `found` asks for but a refused return number.
CommandRequest RequestFound(const WordsFound& found) {
    if (found.refusal != kRequestCheck) {
        return found.refusal;
    }
    return found.help ? kRequestHelp : found.version ? kRequestVersion : kRequestCheck;
}

// Sets the flags of runState that `found` holds; leaves the others alone.
void SetFlags(const WordsFound& found) {
    runState.verbose = runState.verbose || found.verbose;
    runState.dryRun = runState.dryRun || found.dryRun;
    runState.exitStatus = runState.exitStatus || found.exitStatus;
}

// ---------------------------------------------------------------------------
// One command line as words. The words are read through WordCount and
// WordAt, so that the process's own argv is read as it stands, without
// copying it, when memory may be gone.

// argv[1] to argv[count - 1] of main().
struct ArgumentWords {
    int count;
    char** argv;
};

std::size_t WordCount(const std::vector<std::string>& words) {
    return words.size();
}
std::string_view WordAt(const std::vector<std::string>& words, std::size_t at) {
    return words[at];
}
std::size_t WordCount(const ArgumentWords& words) {
    return words.count > 1 ? static_cast<std::size_t>(words.count - 1) : 0;
}
std::string_view WordAt(const ArgumentWords& words, std::size_t at) {
    return words.argv[at + 1];
}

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

// The index of the first word that is the option `letter` behind a lead from
// `leads` (tried in order), or the count of words.
template <typename Words>
std::size_t FindOptionWord(const Words& words, std::string_view leads, char letter) {
    for (const char lead : leads) {
        for (std::size_t i = 0; i < WordCount(words); ++i) {
            const std::string_view word = WordAt(words, i);
            if (word.size() >= 2 && word[0] == lead && word[1] == letter) {
                return i;
            }
        }
    }
    return WordCount(words);
}

// The value of the option word at `at`: the rest of the word, or else the
// whole next word, or else nothing.
template <typename Words>
std::string_view OptionWordValue(const Words& words, std::size_t at) {
    std::string_view word = WordAt(words, at);
    word.remove_prefix(2);
    while (!word.empty() && IsScanSpace(word.front())) {
        word.remove_prefix(1);
    }
    if (!word.empty()) {
        return word;
    }
    return at + 1 < WordCount(words) ? WordAt(words, at + 1) : std::string_view();
}

// Notes the long option `word` (starting with "--"): its flag, or a usage
// error naming it when the table has no such option.
void NoteLongOption(std::string_view word, WordsFound& found) {
    const OptionSpec* option = LongOption(word);
    if (option == nullptr) {
        NoteRefusal(kRequestUsageError, word, found);
    } else {
        NoteFlag(option->id, found);
    }
}

// Walks `words` once, in order: see ParseOptionWords for what each word is.
// A word an option takes as its value ("-l -x") is passed over unless it is
// itself a long option or an option that takes a value.
template <typename Words>
WordsFound ReadWords(const Words& words, std::string_view leads) {
    WordsFound found;
    bool valueNext = false;
    const std::size_t count = WordCount(words);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view word = WordAt(words, i);
        const bool isValue = valueNext;
        valueNext = false;
        if (word.starts_with("--")) {
            NoteLongOption(word, found);
            continue;
        }
        const bool optionWord = word.size() >= 2 && leads.find(word[0]) != npos;
        const OptionSpec* option = optionWord ? LetterOption(word[1], leads) : nullptr;
        if (option != nullptr && option->takesValue) {
            valueNext = !HasJoinedValue(word);
            if (valueNext && i + 1 == count) {
                NoteRefusal(kRequestNoValue, word, found);
            }
        } else if (isValue) {
            // The value of the option before it, whatever it looks like.
        } else if (option != nullptr && word.size() == 2) {
            NoteFlag(option->id, found);
        } else if (optionWord) {
            NoteRefusal(kRequestUsageError, word, found);
        } else {
            NoteRefusal(kRequestStrayWord, word, found);
        }
    }
    return found;
}

// What `words` ask for, `found` being what ReadWords found in them; `named`
// is set to the text a refusal names.
template <typename Words>
CommandRequest RequestOfWords(const Words& words, std::string_view leads, const WordsFound& found,
                              std::string_view& named) {
    if (found.refusal != kRequestCheck) {
        named = found.refused;
        return found.refusal;
    }
    const std::size_t at = FindOptionWord(words, leads, LetterOf(kOptionReturnNumber));
    int number = 0;
    if (at != WordCount(words) && !ReadReturnNumber(OptionWordValue(words, at), number)) {
        named = OptionWordValue(words, at);
        return kRequestBadNumber;
    }
    return RequestFound(found);
}

// ---------------------------------------------------------------------------
// One command line as one text.

// Whether `at` lies inside double quotes: after an odd number of them.
bool InsideQuotes(std::string_view text, std::size_t at) {
    return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '"') % 2 == 1;
}

// Whether a word may start at `at`: at the start of the text or after a
// space or tab.
bool AfterBlank(std::string_view text, std::size_t at) {
    return at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t';
}

// Options begin words; a lead inside a word, as in "../my-lab/req.ini", is
// part of a value, and so is one inside a quoted value.
bool StartsWord(std::string_view text, std::size_t at) {
    return AfterBlank(text, at) && !InsideQuotes(text, at);
}

// The first occurrence of `option` that starts a word, or npos.
std::size_t FindWordStart(std::string_view text, std::string_view option) {
    for (std::size_t at = text.find(option); at != npos; at = text.find(option, at + 1)) {
        if (StartsWord(text, at)) {
            return at;
        }
    }
    return npos;
}

// A value from `from` on: white space skipped, then the quoted text without
// its quotes when it starts with a double quote, else one word.
std::string ScanValue(std::string_view text, std::size_t from) {
    while (from < text.size() && IsScanSpace(text[from])) {
        ++from;
    }
    if (from < text.size() && text[from] == '"') {
        const std::size_t close = text.find('"', from + 1);
        const std::size_t end = close == npos ? text.size() : close;
        return std::string(text.substr(from + 1, end - from - 1));
    }
    return ScanWord(text, from);
}

// The text of `text` from `at` up to the next white space.
std::string_view WordFrom(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && !IsScanSpace(text[end])) {
        ++end;
    }
    return text.substr(at, end - at);
}

// Notes the word `word` of a one-text command line when it is a long option
// or an option letter that takes no value, alone in its word.
void NoteTextWord(std::string_view word, std::string_view leads, WordsFound& found) {
    if (word.starts_with("--")) {
        NoteLongOption(word, found);
        return;
    }
    if (word.size() == 2 && leads.find(word[0]) != npos) {
        const OptionSpec* option = LetterOption(word[1], leads);
        if (option != nullptr && !option->takesValue) {
            NoteFlag(option->id, found);
        }
    }
}

// Walks the one-text command line `text` once, noting every word that starts
// at the start of a word, outside quotes. Allocates nothing.
WordsFound ReadText(std::string_view text, std::string_view leads) {
    WordsFound found;
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!quoted && AfterBlank(text, at)) {
            NoteTextWord(WordFrom(text, at), leads, found);
        }
        quoted = text[at] == '"' ? !quoted : quoted;
    }
    return found;
}

// ---------------------------------------------------------------------------
// The usage.

// How the option `option` is written in the synopsis and the option list:
// "-i REQUIREMENTS", "--verbose", or, listed, "-h, --help". Built by
// appending, which GCC 12 does not mistake for an overlapping copy, as it
// does a chain of + in a hardened build.
std::string Spelling(const OptionSpec& option, bool listed) {
    std::string text;
    if (option.letter != '\0') {
        text += '-';
        text += option.letter;
        if (option.takesValue) {
            text += ' ';
            text += option.valueName;
        }
    }
    if (!option.longName.empty() && (listed || text.empty())) {
        if (!text.empty()) {
            text += ", ";
        }
        text += option.longName;
    }
    return text;
}

// The option list of --help: each listed option with its usage lines, the
// lines after the first under the first.
std::string OptionList() {
    std::size_t width = 0;
    for (const OptionSpec& option : kOptions) {
        if (!option.usage.empty()) {
            width = std::max(width, Spelling(option, true).size());
        }
    }
    const std::string indent(2 + width + 2, ' ');
    std::string text;
    for (const OptionSpec& option : kOptions) {
        if (option.usage.empty()) {
            continue;
        }
        const std::string spelling = Spelling(option, true);
        text += "  " + spelling + std::string(width + 2 - spelling.size(), ' ');
        for (const char c : option.usage) {
            text += c;
            if (c == '\n') {
                text += indent;
            }
        }
        text += "\n";
    }
    return text;
}

// The sentence of --help on how Windows writes the options.
std::string WindowsSpelling() {
    std::string text = "On Windows an option letter may also follow a slash (/r 2)";
    for (const OptionSpec& option : kOptions) {
        if (option.platform == kWindowsOnly) {
            text += std::string(", and /") + option.letter + " is " +
                    std::string(LongNameOf(option.id));
        }
    }
    return text + ".\n";
}

// The synopsis lines of --help: the check's options, then the options that
// answer alone.
std::string Synopsis() {
    std::string text = OptionsSynopsis("Usage: latcheck", {});
    std::string alone;
    for (const OptionSpec& option : kOptions) {
        if (AnswersAlone(option.id) && !option.longName.empty()) {
            alone += (alone.empty() ? "" : " | ") + std::string(option.longName);
        }
    }
    return text + "       latcheck " + alone + "\n";
}

}  // namespace

std::string RefusalText(const CommandLine& line) {
    const std::string& word = line.unknownWord;
    switch (line.request) {
        case kRequestUsageError:
            return "unknown option '" + word + "'";
        case kRequestBadNumber:
            return "the return number '" + word + "' is not a whole number";
        case kRequestStrayWord:
            return "unexpected argument '" + word +
                   "': it is neither an option nor an option's value";
        case kRequestNoValue:
            return "the option '" + word + "' needs a value";
        default:
            return {};
    }
}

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
    if (value.empty() || value.find_first_not_of("0123456789") != npos) {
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
        if (at != npos) {
            return at;
        }
    }
    return npos;
}

std::string DefaultRequirementsPath(std::string_view currentDirectory, char separator) {
    const std::size_t last = currentDirectory.rfind(separator);
    if (last == npos) {
        return std::string("..") + separator + kDefaultRequirementsName;
    }
    return std::string(currentDirectory.substr(0, last + 1)) + kDefaultRequirementsName;
}

CommandLine ParseOptions(std::string_view arguments, std::string_view leads,
                         std::string_view currentDirectory, char separator) {
    // The value starts two characters after the option, that is right after
    // the letter.
    std::size_t at = FindOption(arguments, leads, LetterOf(kOptionRequirements));
    runState.requirementsPath = at == npos ? DefaultRequirementsPath(currentDirectory, separator)
                                           : ScanValue(arguments, at + 2);
    at = FindOption(arguments, leads, LetterOf(kOptionResultLog));
    runState.resultLogPath = at == npos ? kDefaultResultLogName : ScanValue(arguments, at + 2);
    at = FindOption(arguments, leads, LetterOf(kOptionReport));
    runState.reportAsked = at != npos;
    runState.reportPath = at == npos ? std::string() : ScanValue(arguments, at + 2);
    at = FindOption(arguments, leads, LetterOf(kOptionReturnNumber));
    runState.returnNumber = 0;
    if (at != npos) {
        const std::string value = ScanValue(arguments, at + 2);
        if (!ReadReturnNumber(value, runState.returnNumber)) {
            runState.returnNumberRefused = true;
            runState.returnNumberText = value;
        }
    }
    const WordsFound found = ReadText(arguments, leads);
    SetFlags(found);
    CommandLine line;
    line.request = RequestFound(found);
    line.unknownWord = found.refused;
    return line;
}

CommandLine ParseOptionWords(const std::vector<std::string>& words, std::string_view leads,
                             std::string_view currentDirectory, char separator) {
    const auto value = [&words, leads](OptionId id, std::string&& absent) {
        const std::size_t at = FindOptionWord(words, leads, LetterOf(id));
        return at == words.size() ? absent : std::string(OptionWordValue(words, at));
    };
    runState.requirementsPath =
        value(kOptionRequirements, DefaultRequirementsPath(currentDirectory, separator));
    runState.resultLogPath = value(kOptionResultLog, kDefaultResultLogName);
    runState.reportAsked = FindOptionWord(words, leads, LetterOf(kOptionReport)) != words.size();
    runState.reportPath = value(kOptionReport, std::string());
    runState.returnNumber = 0;
    ReadReturnNumber(value(kOptionReturnNumber, "0"), runState.returnNumber);
    const WordsFound found = ReadWords(words, leads);
    SetFlags(found);
    std::string_view named;
    CommandLine line;
    line.request = RequestOfWords(words, leads, found, named);
    line.unknownWord = named;
    return line;
}

bool ArgumentsAskForNoCheck(int argc, char** argv, std::string_view leads) {
    const ArgumentWords words{argc, argv};
    const WordsFound found = ReadWords(words, leads);
    std::string_view named;
    return RequestOfWords(words, leads, found, named) != kRequestCheck || found.dryRun;
}

bool TextAsksForNoCheck(std::string_view arguments, std::string_view leads) {
    const WordsFound found = ReadText(arguments, leads);
    return RequestFound(found) != kRequestCheck || found.dryRun;
}

CommandLine ParseCommandLine(int argc, char** argv) {
    if (argv != nullptr) {
        const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
        return ParseOptionWords(words, OptionLeads(), CurrentDirectoryPath(), DirectorySeparator());
    }
    return ParseOptions(CommandLineArguments(), OptionLeads(), CurrentDirectoryPath(),
                        DirectorySeparator());
}

std::string OptionsSynopsis(std::string_view lead, const std::vector<OptionId>& leftOut) {
    constexpr std::size_t kWidth = 79;
    std::string text(lead);
    std::size_t column = lead.size();
    for (const OptionSpec& option : kOptions) {
        if (option.platform != kEveryPlatform || AnswersAlone(option.id) ||
            std::find(leftOut.begin(), leftOut.end(), option.id) != leftOut.end()) {
            continue;
        }
        std::string item(1, '[');
        item += Spelling(option, false);
        item += ']';
        if (column + 1 + item.size() > kWidth) {
            text += '\n';
            text.append(lead.size(), ' ');
            column = lead.size();
        }
        text += ' ';
        text += item;
        column += 1 + item.size();
    }
    return text + "\n";
}

std::string ShortUsage() {
    return OptionsSynopsis("Usage: latcheck", {}) + "Try 'latcheck --help' for more.\n";
}

std::string UsageText() {
    return Synopsis() +
           "Judges the latency test runs in alpcilat.log against the section of the\n"
           "sealed requirements file that the return number selects.\n"
           "\n"
           "Options:\n" +
           OptionList() +
           "A value follows its option as the next argument or in the same one (-r2);\n"
           "on POSIX any other argument is refused.\n" +
           WindowsSpelling() +
           "\n"
           "Files: the requirements file is only read. The verdict is appended to\n"
           "alpcilat.log in the current directory, which is then copied to the\n"
           "result log, unless some required runs are missing (tests not run). The\n"
           "reasons go to the diagnostics channel (standard error on POSIX), lines\n"
           "starting with \"latcheck: \".\n"
           "\n"
           "Exit status: 0 after every check, whatever its outcome (the outcome is in\n"
           "the files); with --dry-run or --exit-status 0 PASS, 1 FAIL (a test fell\n"
           "short), 2 tests not run, 3 FAIL because the check could not judge (the\n"
           "requirements file or the latency log refused); 2 for a refused command\n"
           "line.\n";
}
