// latseal's commands. Each takes the files and options of its command line,
// says on standard error why it refused or failed, and returns the exit
// status of the program.
#pragma once

#include <string>
#include <vector>

// The statuses, as compressors give them: done, a file that failed (or an
// answer about the file: check's "not sealed" or "damaged", lint's
// findings), and trouble: a wrong command line or a file that cannot be
// opened (check and lint: any file they could not judge). Of several
// files, the worst status is the command's.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitTrouble = 2;

// What the command line asked for, besides the command.
struct Request {
    std::vector<std::string> files;  // at least one; one for the single-file commands
    bool hasOutput = false;          // -o was given
    std::string output;              // after -o: a path, or "-" for standard output
    bool strict = false;             // --strict: a lint finding refuses the seal
    bool force = false;              // -f: -o may replace an existing file or follow a link
};

// Seals each file in place, or the one file into the output, after writing
// the lint report of each to standard error. Refuses a file that is already
// sealed or holds a byte that would not come back unchanged, and with
// --strict one whose report is not clean, leaving it (and the output) as it
// was.
int SealCommand(const Request& request);

// Unseals each file in place, or the one file into the output. Refuses a file
// that is not sealed or is damaged, leaving it (and the output) as it was.
int UnsealCommand(const Request& request);

// Writes the plain text of a sealed file to standard output.
int ShowCommand(const Request& request);

// Writes the lint report of a file, plain or sealed, to standard output, one
// line "FILE:LINE: message" per finding; kExitOk when there is none,
// kExitRefused when there are, kExitTrouble when the file could not be
// judged or the report not written.
int LintCommand(const Request& request);

// Prints "sealed" when the file carries the signature and its whole code
// stream decodes, ending with its end-of-data code, followed by nothing or by
// a trailer that matches the text; "not sealed" without the signature;
// "damaged", with the reason on standard error, for a stream cut short or
// broken, or a trailer that is wrong or does not match. Writes no file.
int CheckCommand(const Request& request);
