// The first stage of a check: the required tests of the section that the
// return number selects, read from the sealed requirements file (section
// lines "Return#= n", test lines "TestName= NAME, NumDevices= N"). The file
// format is written up in docs/requirements-format.md; the rules for its
// lines are in requirement_lines.h.
#pragma once

#include "requirements/requirement_lines.h"

// Refuses a requirements file that is not sealed, unseals it in place, loads
// the section that runState.returnNumber selects into testTable, and seals
// the file again. Returns true when the section was found and loaded (it may
// hold no tests). Returns false after appending the FAIL line when the file is
// not sealed, cannot be read, holds no such section, holds a malformed test
// line in the section, or holds more tests in the section than the table has
// room for; a file this stage unsealed is sealed again on every path.
bool LoadRequirements();
