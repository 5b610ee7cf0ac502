// The run driver: the whole control flow of one check.
#pragma once

// Runs one check: status window, options, the three stages, the result log
// copy. `instance` and `showMode` are the platform's module instance and show
// mode (null and 0 where there is no window system). Returns 0 after every
// check. A command line asking for help or the version prints it to standard
// output and returns 0; one with an unknown long option or a return number
// that is not a whole number prints the usage to standard error and returns
// 2; neither touches any file. Where the command line is one text (Windows),
// such a return number makes the check append its FAIL note instead.
int RunChecker(void* instance, int showMode);

// Opens the status window with the platform's module instance and show mode
// and keeps its handle in runState.statusWindow, null when there is none.
void CreateStatusWindow(void* instance, int showMode);
