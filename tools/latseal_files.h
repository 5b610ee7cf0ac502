// The files latseal's commands read and write: standard input taken in as a
// file, output files built beside their target and moved into place, the
// names used in messages.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The file name that stands for standard input, and for standard output
// after -o.
inline constexpr char kStandardStream[] = "-";

// Writes "latseal: NAME: REASON" to standard error.
void Complain(const std::string& name, const std::string& reason);

// "cannot open: REASON", the reason taken from errno after a failed open.
std::string OpenFailure();

// A file a command reads: the path given, or standard input copied into a
// work file first, since the sealed-file code reads files by name.
struct Input {
    std::string name;     // for messages: the path, or "(standard input)"
    std::string path;     // the file to read
    bool copied = false;  // `path` is a copy of standard input, to remove
};

// Makes `input` ready for `file`. A path is used as it is. "-" copies
// standard input, byte for byte, into a new work file at `copyPath`. Returns
// false, having said why on standard error, when the copy failed; no work
// file is then left.
bool OpenInput(const std::string& file, const std::string& copyPath, Input& input);

// Removes the copy of standard input, if `input` has one.
void CloseInput(const Input& input);

// The start of the work file names of a command: `output` itself for an
// output file; for standard output or none, a name not in use in the
// system's temporary directory (the current directory when there is none).
std::string WorkBaseFor(const std::string& output);

// Creates the work file `path` new, for writing with the `mode` of fopen,
// replacing whatever entry was there. Returns null when it cannot.
std::FILE* CreateWorkFile(const std::string& path, const char* mode);

// Copies `from`, read to its end, into `to`. Returns false when a byte could
// not be read or written.
bool CopyStream(std::FILE* from, std::FILE* to);

// Copies the file `path`, byte for byte, into a new work file `workPath`.
// Returns false, removing the work file, when the copy failed.
bool CopyIntoWorkFile(const std::string& path, const std::string& workPath);

// Writes the file `path`, byte for byte, to standard output. Returns false
// when it could not be read or written.
bool WriteFileToStandardOutput(const std::string& path);

// Plain text written as unsealing in place writes it. That procedure reads
// the shifted text back in text mode before it writes it, also in text mode:
// input ends at the platform's end-of-file byte (met in its shifted form),
// and where text mode reads CR LF as LF, the CR is dropped here and written
// again by the text-mode stream `file`.
struct InPlaceTextWriter {
    std::FILE* file = nullptr;  // a text-mode stream
    bool carriageReturnHeld = false;
    bool ended = false;   // the end-of-file byte was met; the rest is dropped
    bool failed = false;  // a write failed
};

// Writes `size` bytes of plain text through `writer`. Returns false when a
// write failed. Fits the TextSink of the sealed-file code.
bool WriteInPlaceText(void* writer, const unsigned char* data, std::size_t size);

// Writes out a CR held back at the end of the text. Returns false when any
// write through `writer` failed.
bool FinishInPlaceText(InPlaceTextWriter& writer);
