// What the process learns from the platform it runs on: its command line and
// current directory, how paths and options are written there, how its text
// files end their lines, and how a write past its file-size limit fails.
#pragma once

#include <string>
#include <string_view>

// The process's arguments as one text, without the program path, where the
// platform hands a program one command line (Windows): the command line with
// the program path skipped by the platform's own rule. Empty where it hands
// the arguments over as words (POSIX), which main() receives in its argv.
std::string CommandLineArguments();

// The arguments as CommandLineArguments() gives them where the platform
// hands over one command line (Windows), read without allocating anything,
// for a program out of memory; null where the platform hands the arguments
// over as words (POSIX).
const char* CommandLineWithoutMemory();

// The current directory, or an empty text when it cannot be read.
std::string CurrentDirectoryPath();

// The character that separates directories in a path ('\\' or '/').
char DirectorySeparator();

// The characters that may lead an option letter: "/-" on Windows, where a
// slash never starts a path, and "-" elsewhere, where it starts every
// absolute path.
std::string_view OptionLeads();

// Makes a write past the process's file-size limit fail as a write does on a
// full disk, so the program reports it and removes its work files, instead
// of being ended by the signal POSIX sends for it. Nothing on Windows.
void FailWritesPastFileSizeLimit();

// The name of the machine the process runs on, as the platform gives it
// (gethostname, or the computer name on Windows); an empty text when it
// cannot be read.
std::string HostName();
