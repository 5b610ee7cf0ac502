// The lines of a requirements file in its plain form, one at a time: which
// line heads a section, which is a test line and what it gives, and which
// looks like a test line but is not one. The loader and the lint share them,
// so the lint reports what the checker would do.
//
//   Return#= 2                                 section line for return number 2
//   TestName= Burst write, NumDevices= 3       test line
//   ... a later line holding "Return#="        ends the section
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Any line holding this ends a section (except the line right after the
// section line, which is always read as a possible test line).
inline constexpr std::string_view kSectionMarker = "Return#=";

// The text that heads the section for `returnNumber`: "Return#= " and the
// number as "%d" writes it.
std::string SectionLineFor(int returnNumber);

// Whether `line` holds `sectionLine` ("Return#= " and a number) somewhere
// with no digit right after it, so that the number in the line is the whole
// number: "x Return#= 1, y" holds "Return#= 1", "Return#= 12" does not.
bool HoldsSectionLine(std::string_view line, std::string_view sectionLine);

// The return numbers whose section `line` heads, in the order they stand in
// it: each "Return#= " followed by a number written as "%d" writes one (no
// plus sign, no leading zero, within the range of int), since only such a
// number is ever looked for. Empty for any other line.
std::vector<int> SectionNumbersIn(std::string_view line);

// What one test line gives; `isTestLine` is false for any other line.
struct TestLine {
    bool isTestLine = false;
    std::string name;
    int requiredRuns = 0;
};

// Reads `line` as a test line: one that contains both "TestName= " and
// "NumDevices= ". The name starts right after the first "TestName= " and ends
// two characters before the first "NumDevices= "; when that end falls on the
// start the name is empty, and when it falls before the start the name is the
// whole rest of the line after "TestName= ". The required runs are the
// integer after "NumDevices= "; 0, or no integer at all, gives 1, and a
// negative value stays negative.
TestLine ReadTestLine(std::string_view line);

// Whether `line` is a comment: its first byte that is not white space is
// ";" or "#". A comment that holds both test markers is still a test line.
bool IsCommentLine(std::string_view line);

// Whether `line` holds a test marker as an author writes one: "TestName" or
// "NumDevices" in any letter case as a whole word (no letter, digit or "_"
// right before it, so not "DefaultNumDevices"), then optional white space and
// "=".
bool HoldsTestKey(std::string_view line);

// How many times `line` holds "TestName" as HoldsTestKey finds it.
int CountTestNameKeys(std::string_view line);

// `line` without the comment of a section line: when it holds "Return#=",
// everything from the first ";" or "#" after that marker on
// ("Return#= 3 ; NumDevices = devices per board" is "Return#= 3 "); any
// other line as it is.
std::string_view WithoutSectionComment(std::string_view line);

// Whether `line` was meant as a test line but is not one: it is not a
// comment, holds a test marker as HoldsTestKey finds it (not in the comment
// of a section line), yet ReadTestLine does not take it ("TestName= B,
// NumDevices=1", "Testname= B, NumDevices= 1", a tab after the "="). A test
// that such a line names would otherwise be dropped without a word.
bool IsMalformedTestLine(std::string_view line);

// Whether `line` holds "Return#=" and a test that no section ever loads: a
// test marker (HoldsTestKey) on the section line itself, outside its comment,
// or on a part that a lone carriage return joins to it and that is not a
// comment line, as when lone carriage returns run lines together. A comment
// after the section number ("Return#= 3 ; NumDevices = per board") holds no
// test.
bool IsSectionLineWithTest(std::string_view line);

// Whether `line` is a test line that holds more than one "TestName" marker:
// two tests run together, of which only the first would be read.
bool IsTwoTestLine(std::string_view line);

// `line` as a report shows it: without a carriage return at its end, any
// other carriage return written as "\r" (it would move the cursor back on a
// terminal), and cut after 120 bytes of the line with "..." added when it is
// longer.
std::string ShownLineText(std::string_view line);
