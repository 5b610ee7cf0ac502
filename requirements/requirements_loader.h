// The first stage of a check: the required tests of the section that the
// return number selects, read from the sealed requirements file.
//
// In its plain form the requirements file is a text of lines, of which three
// kinds matter:
//
//   Return#= 2                                 section line for return number 2
//   TestName= Burst write, NumDevices= 3       test line
//   ... a later line holding "Return#="        ends the section
//
// The section for return number n starts at the first line containing
// "Return#= n" followed by anything but a digit (or by nothing), so the line
// "Return#= 12" heads section 12, never section 1.
// A test name runs from after "TestName= " to two characters before
// "NumDevices= "; the number after "NumDevices= " is the number of passing
// runs required (0 or no number means 1).
#pragma once

#include <string>
#include <string_view>

// What one test line gives; `isTestLine` is false for any other line.
struct TestLine {
    bool isTestLine = false;
    std::string name;
    int requiredRuns = 0;
};

// Whether `line` holds `sectionLine` ("Return#= " and a number) somewhere
// with no digit right after it, so that the number in the line is the whole
// number: "x Return#= 1, y" holds "Return#= 1", "Return#= 12" does not.
bool HoldsSectionLine(std::string_view line, std::string_view sectionLine);

// Reads `line` as a test line: one that contains both "TestName= " and
// "NumDevices= ". The name starts right after the first "TestName= " and ends
// two characters before the first "NumDevices= "; when that end falls on the
// start the name is empty, and when it falls before the start the name is the
// whole rest of the line after "TestName= ". The required runs are the
// integer after "NumDevices= "; 0, or no integer at all, gives 1, and a
// negative value stays negative.
TestLine ReadTestLine(std::string_view line);

// Refuses a requirements file that is not sealed, unseals it in place, loads
// the section that runState.returnNumber selects into testTable, and seals
// the file again. Returns true when the section was found and loaded (it may
// hold no tests). Returns false after appending the FAIL line when the file is
// not sealed, cannot be read, holds no such section, or holds more tests in
// the section than the table has room for; a file this stage unsealed is
// sealed again on every path.
bool LoadRequirements();
