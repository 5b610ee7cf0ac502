// The run driver: the whole control flow of one check.
#pragma once

// Runs one check: status window, options, the three stages, the result log
// copy, and the JUnit report when -j names one. `argc` and `argv` are
// main()'s where the platform hands the arguments over as words (POSIX),
// else 0 and null, and the one command line is read (ParseCommandLine).
// `instance` and `showMode` are the platform's module instance and show mode
// (null and 0 where there is no window system). Returns 0 after every check
// that is not a dry run: its outcome is in the files and the notice; with
// --exit-status, after doing all the same, the status a dry run gives that
// outcome (OutcomeStatus). A command line asking for help or the version
// shows it (on standard output, or in a message box where there is no
// console) and returns 0; one that is refused (an unknown option, and on
// POSIX a word that is no option nor an option's value, an option without
// its value, a return number that is not a whole number) shows the reason
// and the usage (on standard error, or in a message box) and returns 2;
// neither touches any file. A dry run shows its report the same way and
// returns its status (see JudgeWithoutChanges). Where the command line is one
// text (Windows), a return number that is not a whole number makes the check
// append its FAIL note instead (ReturnNumberAccepted): the harness there
// reads its outcome from the latency log.
int RunChecker(int argc, char** argv, void* instance, int showMode);

// Makes an allocation that fails anywhere in the process end the check with
// its outcome rather than abort it: the FAIL note is appended to the latency
// log (unless the outcome is there already, or the command line asks for no
// check), the reason is sent to the diagnostics channel, and the process
// exits with 0 (a dry run with 3), all without allocating. The operations
// that can do without memory use allocations of their own that fail softly.
// `argc` and `argv` are main()'s where the platform has them (else 0 and
// null): they (or the one command line) are read as the parser reads them,
// allocating nothing, for words that ask for no check, since memory may run
// out before the command line is read.
void GuardAgainstWantOfMemory(int argc, char** argv);

// Opens the status window with the platform's module instance and show mode
// and keeps its handle in runState.statusWindow, null when there is none.
void CreateStatusWindow(void* instance, int showMode);
