// The command line of the checker: three single-letter options, each written
// after an option lead ("/" or "-" where the platform allows them) at the
// start of a word, followed by its value:
//
//   i  requirements path   a path       default: pcilatreq.ini in the parent
//                                       of the current directory
//   l  result log path     a path       default: latcheck.log
//   r  return number       an integer   default: 0
//
// Where the platform hands the arguments over as words (POSIX), a value is
// the rest of the option's own word or else the whole next word, and four
// long options stand as words of their own: --help, --version, --verbose and
// --dry-run. Where it hands over one command line (Windows), a path value is
// the word after the letter, or, when it starts with a double quote, the text
// up to the closing quote, without the quotes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What the command line asks for.
enum CommandRequest : int {
    kRequestCheck,       // run a check (a dry run when runState.dryRun is set)
    kRequestHelp,        // print the usage and exit 0
    kRequestVersion,     // print the version and exit 0
    kRequestUsageError,  // an unknown long option: usage on stderr, exit 2
    kRequestBadNumber,   // a return number that is not one: usage on stderr, exit 2
};

struct CommandLine {
    CommandRequest request = kRequestCheck;
    std::string unknownWord;  // for kRequestUsageError: the word refused;
                              // for kRequestBadNumber: the value refused
};

// Reads `value`, the value of the return number option, as a whole number:
// white space at either end, then an optional sign and decimal digits within
// the range of int, and nothing else. Returns false, leaving `number` alone,
// for anything else ("abc", "2x", "0x10", an empty value): such a value would
// select another section than its author meant.
bool ReadReturnNumber(std::string_view value, int& number);

// Where the option `letter` starts in `arguments`, or npos when it is not
// there. An option is a lead from `leads` followed by the letter, standing at
// the start of the text or right after a space or tab, and not inside double
// quotes. The leads are tried in their order, a later one only when no
// earlier one occurs; of one lead, the first occurrence counts. Letters are
// case-sensitive.
std::size_t FindOption(std::string_view arguments, std::string_view leads, char letter);

// The default requirements path for the current directory `currentDirectory`
// whose directory separator is `separator`: the directory cut right after its
// last separator, followed by "pcilatreq.ini", which names the file in the
// parent (or in the root, for the root itself). When the directory is unknown
// or holds no separator, the parent is named relatively instead.
std::string DefaultRequirementsPath(std::string_view currentDirectory, char separator);

// Fills runState.requirementsPath, runState.resultLogPath and
// runState.returnNumber from `arguments`, one command line without the
// program path. An option's value is read from the second character after
// its start, so "-r2" and "-r 2" both give 2, and an option written directly
// before another takes that option's text as its value. A path value that
// starts with a double quote runs to the closing quote (or the end of the
// line), without the quotes; any other ends at the first white space. An
// option that is present with nothing readable after it leaves its path
// empty; only an absent option gives the default. A return number value that
// ReadReturnNumber does not take (the word after the letter, empty when there
// is none) leaves the number 0 and sets runState.returnNumberRefused and
// runState.returnNumberText, for the check to refuse.
void ParseOptions(std::string_view arguments, std::string_view leads,
                  std::string_view currentDirectory, char separator);

// Fills the same settings, and runState.verbose and runState.dryRun, from
// `words`, the arguments without the program path, and tells what they ask
// for. An option is a word starting with a lead from `leads` and its letter;
// the leads are tried in order and the first such word counts. Its value is
// the rest of that word after the letter (leading white space skipped), or,
// when nothing is left, the whole next word (which may itself be an option),
// or empty at the end. A word starting with "--" is a long option: --help and
// --version ask for themselves, --verbose and --dry-run set their flags, and
// any other asks for a usage error naming it, which wins over help and
// version; help wins over version. A return number value that
// ReadReturnNumber does not take asks for kRequestBadNumber naming it, which
// wins over help and version but not over an unknown long option; the number
// stays 0.
CommandLine ParseOptionWords(const std::vector<std::string>& words, std::string_view leads,
                             std::string_view currentDirectory, char separator);

// Parses the process's own arguments, from its words where the platform
// hands them over so, else from its command line, with the platform's option
// leads, current directory and directory separator.
CommandLine ParseCommandLine();

// The usage text --help prints: options, defaults, the files the checker
// reads and writes, and the exit status rule.
std::string UsageText();
