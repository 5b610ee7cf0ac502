#include "run/command_line.h"

#include "platform/process_env.h"
#include "run/run_state.h"
#include "text/text_scan.h"

namespace {

// Options begin words; a lead inside a word, as in "../my-lab/req.ini", is
// part of a value.
bool StartsWord(std::string_view text, std::size_t at) {
    return at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t';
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

}  // namespace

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
                                           : ScanWord(arguments, at + 2);
    at = FindOption(arguments, leads, 'l');
    runState.resultLogPath = at == npos ? kDefaultResultLogName : ScanWord(arguments, at + 2);
    at = FindOption(arguments, leads, 'r');
    runState.returnNumber = 0;
    if (at != npos) {
        ScanDecimal(arguments, at + 2, runState.returnNumber);
    }
}

void ParseCommandLine() {
    ParseOptions(CommandLineArguments(), OptionLeads(), CurrentDirectoryPath(),
                 DirectorySeparator());
}
