// latseal's commands. Each takes the files and options of its command line
// and hands what each file came to (see Outcome) to the command loop's
// Reporter, in their order, the moment that file is done, for the loop to
// say and to choose the exit status from.
#pragma once

#include <string>
#include <vector>

#include "tools/latseal_outcome.h"

// The exit statuses, as compressors give them: done, a file that failed (or
// an answer about the file: check's "not sealed" or "damaged", lint's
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
    std::string signingKey;          // -k KEY (sign) or --sign KEY (seal): a private key file
    std::string publicKey;           // -p PUB (verify): a public key file
};

// Seals each file in place, or the one file into the output, the lint
// report of each first among its lines for standard error. Refuses a file that is already
// sealed or holds a byte that would not come back unchanged, and with
// --strict one whose report is not clean, leaving it (and the output) as it
// was.
void SealCommand(const Request& request, const Reporter& to);

// Unseals each file in place, or the one file into the output. Refuses a file
// that is not sealed or is damaged, leaving it (and the output) as it was.
void UnsealCommand(const Request& request, const Reporter& to);

// Writes the plain text of a sealed file to standard output.
void ShowCommand(const Request& request, const Reporter& to);

// Writes the lint report of a file, plain or sealed, to standard output, one
// line "FILE:LINE: message" per finding: kStatusOk when there is none,
// kStatusRefused with no reason when there are, kStatusFailed or
// kStatusNotRun when the file could not be judged or the report not
// written.
void LintCommand(const Request& request, const Reporter& to);

// Prints "sealed" when the file carries the signature and its whole code
// stream decodes, ending with its end-of-data code, followed by nothing or by
// a trailer that matches the text; "not sealed" without the signature;
// "damaged", with the reason for standard error, for a stream cut short or
// broken, or a trailer that is wrong or does not match. Writes no file.
void CheckCommand(const Request& request, const Reporter& to);
