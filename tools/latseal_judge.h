// latseal judge: the checker's dry run on a console, on every platform, for
// trying a kit against a latency log where the checker itself has no console.
#pragma once

#include <string>
#include <vector>

#include "tools/latseal_outcome.h"

// Judges as `latcheck --dry-run` does, with the checker's own stages, for the
// checker's options in `words` (the arguments after "judge": -i, -l, -r, -j,
// --verbose), in the current directory: the dry run's report on standard
// output; the lines for standard error in `said`: the signature's state,
// messages of the sealed-file code as "latseal: REQUIREMENTS: MESSAGE", the
// diagnostics lines ("latcheck: ...", none after a quiet PASS); the
// signature's state is handed to `to` before the judgement begins, and the
// other lines said before the report just before it is written, so that
// they keep their place when both streams go to one file. Changes no
// file but the -j report. Returns the dry run's status (0 PASS, 1 FAIL, 2
// tests not run, 3 the check could not judge, and 3 when the report could
// not be written to standard output, `said` settled with the system's
// reason), or 2, the refusal and the usage in `said`, for a wrong command
// line; -h/--help and -V/--version answer and return 0.
int JudgeCommand(const std::vector<std::string>& words, const Reporter& to, Outcome& said);

// Whether JudgeCommand is at work, for the process's new-handler: a judge
// that runs out of memory is a check that could not judge.
bool JudgeAtWork();
