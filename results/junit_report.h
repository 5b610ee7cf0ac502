// The JUnit XML report of a check, the format CI dashboards and test
// harnesses read: one test suite for the check, one test case per listed
// test, the diagnostics lines as the suite's standard error.
#pragma once

#include <string>
#include <string_view>

// `text` made fit for XML character data (`attribute` false) or for an
// attribute value in double quotes (`attribute` true), in ASCII alone: the
// markup characters become entity references, every character of a valid
// UTF-8 sequence beyond ASCII a character reference, and TAB, LF and CR in
// attribute values references too, so that they survive. A byte XML cannot
// hold (a control byte other than TAB, LF and CR, or one that is not part of
// a valid UTF-8 sequence of an XML character) is written as the text
// "\xHH", HH its value in capital hexadecimal digits.
std::string XmlEscaped(std::string_view text, bool attribute);

// The report of the check as runState and testTable hold it once the check
// has judged (or refused to): the properties "requirements" (the path),
// "return number", "verdict" (PASS, FAIL or tests not run) and "mode"
// (check or dry run); when the check could not judge (runState.refusal), one
// test case "judgement" with an error element holding the reason; otherwise
// one test case per listed test, named after it, with the section
// ("Return#= N") as its class name and its counts line as its standard
// output: a skipped element when the tests were not run and it is short of
// runs (or the latency log could not be read), else a failure element "R
// passing runs required, F found, X failed" when it is short of passing
// runs. The suite's counts agree with its test cases; the diagnostics lines
// recorded so far are its standard error. Valid ASCII whatever the bytes of
// the names, paths and reasons.
std::string JunitReport();
