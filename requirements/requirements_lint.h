// Problems in a requirements text that an author wants to hear of before a
// lab does: lines the checker would refuse, and sections that can never pass
// or hold something other than what their author meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "requirements/requirement_lines.h"

// One problem: the number of the line it stands on (1-based) and what it is,
// as a message without file name or line number.
struct LintFinding {
    long line = 0;
    std::string message;
};

// Reads the plain requirements `text` by the checker's own line rules and
// appends to `findings`, ordered by line, one finding for each of:
//   a malformed test line, anywhere   "malformed test line: TEXT"
//   a name listed twice in a section  "test 'NAME' listed twice in section N
//                                      (first at line L)", at the second
//   a section with no tests           "section N has no tests"
//   a section above 400 tests         "section N holds C tests (at most 400)"
//   a section number given twice      "section number N given twice (first at
//                                      line L)", at the later line
//   a byte sealing would refuse       "byte 0xHH would not come back unchanged
//                                      after sealing", for the first such
//                                      byte of each line
//   a CR not followed by LF           "lone carriage return: the text after
//                                      it is read on this line", once a line
//   a test marker on a line holding   "section line also holds a test
//   "Return#="                         marker: TEXT" (its test is never
//                                      loaded, or the check refuses it)
//   "Return#=" that no number selects "no return number selects this line,
//   ("Return#=5")                      yet it ends a section (write
//                                      'Return#= N')"
//   a comment that is a test line     "comment line is read as a test line:
//                                      TEXT"
//   two "TestName" on a test line     "more than one test on one line: TEXT"
//   a count that is not what it says  "NumDevices value 'V' is read as N",
//   (-1, 0, abc, 0x10)                 with ": met with no runs" when N < 0
//   a name the check refuses as too   "test name longer than 4096 bytes: a
//   long (kLongestTestName)            check of its section refuses it"
//   an empty test name                "test line with an empty name"
//   a name with white space at an end "test name 'NAME' begins or ends with
//                                      white space"
//   no section at all (an empty text)  "no section: no line holds 'Return#=
//                                      N', so every check of this text
//                                      fails", at line 1
// The lines are read as the loader reads them: a byte-order mark at the start
// is not part of the first line, and the CR of a CR LF is part of the line
// end. A section is what the checker loads for its number: the lines after
// the first line heading it, up to the next line holding "Return#=". The
// findings of test lines are given wherever the line stands. Returns true
// when no finding was added.
bool LintRequirementsText(std::string_view text, std::vector<LintFinding>& findings);

// The tests of the section for `returnNumber` as the lint reads `text`, in
// line order, into `tests`: what the loader loads for that number when it
// loads it. Returns false, leaving `tests` alone, when no line heads that
// section.
bool LintedSectionTests(std::string_view text, int returnNumber, std::vector<TestLine>& tests);
