// The dry run: the whole judgement of a check without changing any file,
// shared by `latcheck --dry-run` and `latseal judge`; and the steps it
// shares with the check.
#pragma once

#include <string>

#include "results/verdict.h"

// The exit statuses of a dry run, for scripts.
inline constexpr int kDryRunPass = 0;
inline constexpr int kDryRunFail = 1;     // a test fell short
inline constexpr int kDryRunNotRun = 2;   // tests not run
inline constexpr int kDryRunRefused = 3;  // the check could not judge
// Any run, dry or not, refused for its command line with the usage before
// any check: the status of tests not run, which the usage on standard error
// tells apart.
inline constexpr int kUsageRefused = 2;

// The verdict line of the diagnostics, without "latcheck: ":
// "verdict: PASS", "verdict: FAIL" or "verdict: tests not run".
std::string VerdictFact();

// The dry run's exit status for `judgement`: kDryRunPass, kDryRunFail,
// kDryRunNotRun or kDryRunRefused (also for an outcome that could not be
// appended to the latency log).
int DryRunStatus(const Judgement& judgement);

// Whether the diagnostics are better left unsaid: a PASS with nothing
// written wrong and no --verbose, where they would go to standard error
// (`toStandardError`), beside the program's other output.
bool DiagnosticsStayQuiet(bool toStandardError);

// The exit status of the outcome runState holds, as a dry run and a check
// with --exit-status end with it: DryRunStatus of the check's judgement.
int OutcomeStatus();

// Judges the settings runState holds (the command line read into it, with
// runState.dryRun set) as a check does, changing no file but the JUnit
// report when -j asks for one, and sets `report` to what the user is shown:
// the per-test table, the verdict, the exact text the check would append and
// what would become of the result log (and the report's line). The
// diagnostics are left in runState.diagnostics. Returns kDryRunPass,
// kDryRunFail, kDryRunNotRun or kDryRunRefused.
int JudgeWithoutChanges(std::string& report);
