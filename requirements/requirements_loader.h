// The first stage of a check: the required tests of the section that the
// return number selects, read from the sealed requirements file. The rules
// for its lines are in requirement_lines.h.
//
// The section for return number n starts at the first line containing
// "Return#= n" followed by anything but a digit (or by nothing), so the line
// "Return#= 12" heads section 12, never section 1. A test name runs from
// after "TestName= " to two characters before "NumDevices= "; the number
// after "NumDevices= " is the number of passing runs required (0 or no number
// means 1). A line of the section that was meant as a test line but is not
// one in this exact form refuses the load, so no required test is dropped.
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
