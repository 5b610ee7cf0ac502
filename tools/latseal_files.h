// The files latseal's commands read and write: standard input taken in as a
// file, output files built beside their target and moved into place, the
// names used in messages.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "platform/status.h"
#include "seal/bit_file.h"

// The file name that stands for standard input, and for standard output
// after -o.
inline constexpr char kStandardStream[] = "-";

// The number of LF bytes in `text`.
long CountLineEnds(std::string_view text);

// Writes "latseal: NAME: REASON" to standard error, after the messages of
// the sealed-file code held so far, each as "latseal: NAME: MESSAGE": for
// the command loop, which says what the commands came to.
void Complain(const std::string& name, const std::string& reason);

// Holds the messages the sealed-file code recorded in `notes`, which latseal
// says with the name of the file they concern: a message the same as the one
// held last is held once, however often it was said.
void HoldCodecMessages(const SealNotes& notes);

// The held messages of the sealed-file code, each without a line end, now
// forgotten: for a command that says them with the file they concern.
std::vector<std::string> TakeCodecMessages();

// "cannot open: REASON" after a failed open that gave `reason`: a file the
// system refused gives its reason, one that could not be opened for want of
// memory the system's word for that ("unknown error" when it gave none).
std::string OpenFailure(const std::string& reason);

// A file a command reads: the path given, or standard input copied into a
// work file first, since the sealed-file code reads files by name.
struct Input {
    std::string name;     // for messages: the path, or "(standard input)"
    std::string path;     // the file to read
    bool copied = false;  // `path` is a copy of standard input, to remove
};

// Makes `input` ready for `file`. A path is used as it is. "-" copies
// standard input, byte for byte, into a new work file beside `beside` made
// like `likePath` (see CreateWorkFile). Returns kStatusFailed, with the
// reason, which concerns `input.name`, when the copy failed; no work file
// is then left.
Status OpenInput(const std::string& file, const std::string& beside, const std::string& likePath,
                 Input& input);

// Removes the copy of standard input, if `input` has one.
void CloseInput(const Input& input);

// The name beside which a command makes its work files: `output` itself for
// an output file; for standard output or none, a name not in use in the
// system's temporary directory (the current directory when there is none).
std::string WorkBaseFor(const std::string& output);

// Creates a new work file beside `beside`, for writing with the `mode` of
// fopen ("w", "wb"), as CreateWorkFileBeside does, with the permissions of
// `likePath` (those of any new file when it names no file), and sets `made`
// to its name. An empty `likePath` marks a scratch file, made readable and
// writable by its owner only: it may hold plain text in a folder others look
// into. Returns null when it cannot, `reason` set.
std::FILE* CreateWorkFile(const std::string& beside, const std::string& likePath, const char* mode,
                          std::string& made, std::string& reason);

// Copies `from`, read to its end, into `to`. Returns false, `reason` set,
// when a byte could not be read or written.
[[nodiscard]] bool CopyStream(std::FILE* from, std::FILE* to, std::string& reason);

// Writes the file `path`, byte for byte, to standard output. Returns false,
// `reason` set, when it could not be read or written.
[[nodiscard]] bool WriteFileToStandardOutput(const std::string& path, std::string& reason);
