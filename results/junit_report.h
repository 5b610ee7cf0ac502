// The JUnit XML report of a check, the format CI dashboards and test
// harnesses read: one test suite for the check, one test case per listed
// test, the diagnostics lines as the suite's standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The first of the 256 private-use characters U+10FE00 to U+10FEFF that
// stand for bytes the report cannot hold as they are: U+10FE00 + HH is the
// byte HH.
inline constexpr std::uint32_t kByteStandInBase = 0x10FE00;

// `text` made fit for XML character data (`attribute` false) or for an
// attribute value in double quotes (`attribute` true). Valid UTF-8 of XML
// characters is written as it stands, but for the markup characters (entity
// references), a CR everywhere and TAB and LF in attribute values (character
// references, so that they survive a parser). Each byte XML cannot hold (a
// control byte other than TAB, LF and CR, or one that is not part of a valid
// UTF-8 sequence of an XML character) is written as the stand-in character
// U+10FE00 + the byte; a stand-in character in `text` itself is written as
// the stand-ins of its four bytes, so that no text gives the report of
// another.
std::string XmlEscaped(std::string_view text, bool attribute);

// The report of the check as runState and testTable hold it once the check
// has judged (or refused to), rendered from JudgeCheck: the suite's time
// (the processor time the process has used), timestamp (UTC, to the second)
// and host name; the properties "requirements" (the path), "return number",
// "verdict" (PASS, FAIL or tests not run) and "mode" (check or dry run); when
// the check could not judge, one test case "judgement" with an error element
// of type "refused" holding the reason; otherwise one test case per listed
// test, named after it, with the section ("Return#= N") as its class name and
// its counts line as its standard output: a skipped element when it is short
// of runs (or the latency log could not be read), a failure element "R
// passing runs required, F found, X failed" when it is short of passing runs;
// and when the tests were not run, a test case "judgement" before them with
// an error element of type "tests not run" holding why, so that no reader
// takes the report for a success. The counts agree with the test cases; the
// diagnostics lines recorded so far are the suite's standard error.
std::string JunitReport();

// The report that stands in place of the check's own while the check runs,
// so that a check that never finishes (killed, out of memory) leaves no
// earlier report to be read as its own: JunitReport's suite and properties
// (the verdict FAIL, as for a check that could not judge) with one test
// case "judgement" holding an error element of type "not finished".
std::string UnfinishedJunitReport();
