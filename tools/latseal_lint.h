// The requirements lint as latseal runs it: the text of a file, plain or
// sealed, read into memory, checked, and each finding written as a line
// "NAME:LINE: message".
#pragma once

#include <cstdio>
#include <string>

#include "tools/latseal_files.h"

enum LintOutcome : int {
    kLintClean = 0,       // no finding
    kLintFindings = 1,    // at least one finding was written
    kLintNoMemory = 2,    // the text or the check did not fit in memory; nothing written
    kLintFailed = 3,      // the file could not be read or is a damaged sealed file
    kLintNotWritten = 4,  // a finding could not be written; said on standard error
};

// Reads the plain text of `input` (the file itself when it is not sealed,
// its unsealed text, the file untouched, when it is) and writes each finding
// of the requirements lint to `to` as "NAME:LINE: message", NAME being
// `input.name`. A text longer than the check takes (kLongestRequirementsText,
// a sealed one found so as it expands, before it is held) is not checked and
// is kLintFailed. A failure to read is said on standard error; a lack of
// memory only returned, so the caller can say what it means for the command.
LintOutcome LintInput(const Input& input, std::FILE* to);
