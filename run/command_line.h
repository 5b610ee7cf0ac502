// The command line of the checker: three single-letter options, each written
// after an option lead ("/" or "-" where the platform allows them) at the
// start of a word, followed by its value:
//
//   i  requirements path   one word     default: pcilatreq.ini in the parent
//                                       of the current directory
//   l  result log path     one word     default: latcheck.log
//   r  return number       an integer   default: 0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where the option `letter` starts in `arguments`, or npos when it is not
// there. An option is a lead from `leads` followed by the letter, standing at
// the start of the text or right after a space or tab. The leads are tried in
// their order, a later one only when no earlier one occurs; of one lead, the
// first occurrence counts. Letters are case-sensitive.
std::size_t FindOption(std::string_view arguments, std::string_view leads, char letter);

// The default requirements path for the current directory `currentDirectory`
// whose directory separator is `separator`: the directory cut right after its
// last separator, followed by "pcilatreq.ini", which names the file in the
// parent (or in the root, for the root itself). When the directory is unknown
// or holds no separator, the parent is named relatively instead.
std::string DefaultRequirementsPath(std::string_view currentDirectory, char separator);

// Fills runState.requirementsPath, runState.resultLogPath and
// runState.returnNumber from `arguments` (the command line without the
// program path). An option's value is read from the second character after
// its start, so "-r2" and "-r 2" both give 2, and an option written directly
// before another takes that option's text as its value. An option that is
// present with nothing readable after it leaves its path empty or the return
// number 0; only an absent option gives the default.
void ParseOptions(std::string_view arguments, std::string_view leads,
                  std::string_view currentDirectory, char separator);

// ParseOptions over the process's own arguments, option leads, current
// directory and directory separator.
void ParseCommandLine();
