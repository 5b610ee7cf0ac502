// The third stage of a check: judging the counts against the requirements and
// writing the verdict into the latency log.
//
// A test falls short when its passing runs (runs found less failed runs) are
// fewer than it requires; it has too few runs when even its runs found are.
// From the first test that falls short on, every test gets a detail block:
//
//   <line end>Test: <name> requires <required> passing runs.<line end>
//   <found> runs were found, <passing> passed.<line end>
//
// and then the verdict line, PASSED or FAIL, follows without a line end of
// its own before it.
#pragma once

#include <string>

#include "state/run_state.h"

// The detail block of `record`, with "\n" as the line end.
std::string DetailBlock(const TestRecord& record);

// The table line of `record`, without a line end:
// "test NAME: required R, found F, failed X, passing P".
std::string TestTableLine(const TestRecord& record);

// Judges every test in testTable and returns the text the check appends to
// the latency log: the detail blocks, then the verdict line unless some test
// has too few runs, in which case it sets runState.testsNotRun. Sets
// runState.passed after a PASS. Records the diagnostics: with
// runState.verbose one line per test
//   "test NAME: required R, found F, failed X, passing P"
// then, for tests not run, each test short of runs
//   "tests not run: NAME: F runs found, R required"
// or, after a FAIL verdict, each test that fell short
//   "FAIL: NAME: R passing runs required, F found, X failed".
// Touches no file.
std::string JudgeRuns();

// Judges every test in testTable. When any test has too few runs, sets
// runState.testsNotRun and shows the notice instead of writing a verdict;
// the detail blocks are appended either way. Otherwise appends the PASSED
// line when no test fell short, else the FAIL line. A failure to write the
// latency log is not reported.
void EvaluateRuns();
