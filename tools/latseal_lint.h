// The requirements lint as latseal runs it: the text of a file, plain or
// sealed, read into memory, checked, and each finding written as a line
// "NAME:LINE: message".
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"
#include "tools/latseal_files.h"

// The reason LintInput gives with its findings.
inline constexpr char kLintFoundProblems[] = "the lint found problems";

// Reads the plain text of `input` (the file itself when it is not sealed,
// its unsealed text, the file untouched, when it is) and puts each finding
// of the requirements lint into `findings` as "NAME:LINE: message", NAME
// being `input.name`, without a line end. kStatusOk when there is none;
// kStatusRefused (kLintFoundProblems) when there is at least one;
// kStatusNoMemory when the text or the check did not fit in memory, only
// said so that the caller can say what it means for the command;
// kStatusFailed, with why, concerning `input.name`, when the file could not
// be read, is a damaged sealed file, or holds a text longer than the check
// takes (kLongestRequirementsText, a sealed one found so as it expands,
// before it is held), which is not checked. The messages of the
// sealed-file code are held (HoldCodecMessages).
Status LintInput(const Input& input, std::vector<std::string>& findings);
