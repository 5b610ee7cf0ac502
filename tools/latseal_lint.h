// The requirements lint as latseal runs it: the text of a file, plain or
// sealed, read into memory, checked, and each finding written as a line
// "NAME:LINE: message".
#pragma once

#include <string>
#include <vector>

#include "tools/latseal_files.h"

enum LintOutcome : int {
    kLintClean = 0,     // no finding
    kLintFindings = 1,  // at least one finding
    kLintNoMemory = 2,  // the text or the check did not fit in memory
    kLintFailed = 3,    // the file could not be read or is a damaged sealed file
};

// Reads the plain text of `input` (the file itself when it is not sealed,
// its unsealed text, the file untouched, when it is) and puts each finding
// of the requirements lint into `findings` as "NAME:LINE: message", NAME
// being `input.name`, without a line end. A text longer than the check
// takes (kLongestRequirementsText, a sealed one found so as it expands,
// before it is held) is not checked and is kLintFailed. A failure to read
// sets `reason`, which concerns `input.name`; a lack of memory is only
// returned, so the caller can say what it means for the command. The
// messages of the sealed-file code are held (HoldCodecMessages).
LintOutcome LintInput(const Input& input, std::vector<std::string>& findings, std::string& reason);
