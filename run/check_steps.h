// The steps of a check as the driver takes them. Each stage decides and
// returns what it decided; here that is reported: the diagnostics lines
// recorded, the FAIL note or the verdict appended to the latency log, the
// notice shown and the flags of runState raised. The check (run_driver) and
// the dry run (dry_run) take the same steps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "results/latency_scan.h"
#include "run/result_log.h"

// Appends `text` to the latency log (AppendToLatencyLog) and reports how it
// went: an append made sets runState.outcomeWritten; one that failed sets
// runState.writeFailed and, the first time, runState.notRecorded (its
// reason, "unknown error" for none), and records "cannot append to
// alpcilat.log: REASON". Returns whether the append was made.
bool AppendOutcome(std::string_view text);

// Appends a line end and the FAIL text, with no line end after it, to the
// latency log (AppendOutcome). Whatever is appended next either starts with
// its own line end or continues the FAIL line. In a dry run (runState.dryRun)
// the text goes to runState.dryRunAppended instead.
void AppendFailNote();

// Shows the tests-not-run notice, owned by the status window, and returns once
// it is closed; shows nothing in a dry run. Does not touch
// runState.testsNotRun; callers set it.
void ShowNotRunNotice();

// Whether the return number can be judged: false, after the requirements
// file's line (with the value as written, in quotes), the reason line and
// the FAIL note (runState.refusal set), when the command line was one text
// (Windows) and its value was not a whole number. A typo in a harness script
// must not judge section 0 instead of the section meant; a harness reads the
// FAIL note, so the check gives one. Where the command line is words
// (POSIX), the parser has refused such a value with the usage already.
bool ReturnNumberAccepted();

// Records the requirements file's line, loads the section of
// runState.returnNumber from runState.requirementsPath (LoadRequirements),
// records the messages of the sealed-file code, and reports a refusal: its
// FAIL line, runState.refusal and the FAIL note. Returns whether it loaded.
bool RequirementsLoaded();

// Counts the runs of the latency log (ScanLatencyLog, with the same
// arguments) and reports what stopped it: a log that could not be read sets
// runState.notRunReason and runState.testsNotRun, records "tests not run:
// REASON" and shows the notice; a block without a name line is reported as
// a refusal. Returns whether the whole log was counted. With `copy`, the
// scan writes what it reads into the copy's work file (ScanCopy).
bool LatencyLogScanned(std::size_t blockSize = kLineBlockSize,
                       ScanPaths paths = kWholeBlocksWherePaying,
                       long long* blocksReadWhole = nullptr, ScanCopy* copy = nullptr);

// Judges every test in testTable (JudgeCheck), records the facts of the
// judgement (JudgementFacts), sets runState.testsNotRun when some test has
// too few runs, else runState.passed after a PASS, and returns the text the
// check appends to the latency log (AppendedVerdict). Touches no file.
std::string JudgeRuns();

// JudgeRuns, then its text appended to the latency log in one append, and
// the notice shown when the tests were not run.
void EvaluateRuns();

// Replaces the result log (ReplaceResultLog, from `copy` when given) and records what became of it:
// "result log: PATH written", "... left alone (WHY)", or "... not written:
// REASON" with runState.writeFailed set.
void WriteResultLog(ResultLogCopy* copy = nullptr);

// When -j was given, writes the report (ReplaceReport) and records "report:
// PATH written" or "report: PATH not written: REASON" (with
// runState.writeFailed set), after the report was made. Returns that line
// without "latcheck: ", empty when no report was asked for.
std::string WriteReportIfAsked();
