// The first stage of a check: the required tests of the section that the
// return number selects, read from the sealed requirements file (section
// lines "Return#= n", test lines "TestName= NAME, NumDevices= N"). The file
// format is written up in docs/requirements-format.md; the rules for its
// lines are in requirement_lines.h.
#pragma once

#include <string>

#include "platform/status.h"
#include "requirements/requirement_lines.h"
#include "seal/bit_file.h"

// Refuses a requirements file that is not sealed, reads its sealed text at
// `path` in memory and loads the section that `returnNumber` selects into
// testTable. The file is never written, created, moved or removed; nothing
// is reported: `notes` is set to the messages the sealed-file code met, in
// the order met, for the caller to say. Returns kStatusOk when the section
// was found and loaded (it may hold no tests). Returns kStatusRefused, with
// the reason as the FAIL line gives it (without "FAIL: ") and testTable
// cleared, when the file is missing, not sealed, damaged, cannot be read,
// expands to more than kLongestRequirementsText bytes, holds no such
// section, holds a malformed test line in the section, a test name longer
// than kLongestTestName there, or more tests in the section than the table
// has room for; and, where the trust store holds keys, when it is not signed
// by one of them (see seal/trusted_kit.h). A UTF-8 byte-order mark at the
// start of the text is not part of its first line.
Status LoadRequirements(const std::string& path, int returnNumber, SealNotes& notes);
