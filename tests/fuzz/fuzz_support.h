// Shared by the fuzz targets: a scratch directory per process, whole-file
// helpers, a check that stops the run on a broken promise, and a plain
// line-by-line reader that the checker's block reader is compared against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tests/support/untraced.h"

// Stops the run with `what` on standard error when `condition` is false, so
// that the fuzzer keeps the input as a finding.
void FuzzCheck(bool condition, const char* what);

// Creates a fresh directory under the system's temporary directory (TMPDIR),
// makes it the current directory and removes it again when the process exits
// normally. Every target that touches the disk works in it, so parallel fuzz
// processes never meet. Stops the run when the directory cannot be made.
void EnterScratchDirectory();

// Serves the file operations from memory (tests/support/memory_files.h) where the
// build can, so that no run waits on the file system; elsewhere enters a
// scratch directory (EnterScratchDirectory). The whole-file helpers below
// then act on the same files as the product: in memory, or in the directory.
void EnterFilesInMemory();

// The whole file `path` as bytes. `present` tells whether it could be opened.
std::string ReadWholeFile(const std::string& path, bool& present);

// ReadWholeFile on the disk, also while files are served from memory: for a
// driver's own inputs.
std::string ReadDiskFile(const std::string& path, bool& present);

// The whole file `path` as bytes, empty when it is missing.
std::string ReadWholeFile(const std::string& path);

// Replaces the file `path` by `bytes`. Stops the run when it cannot.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// Whether the current directory (the files in memory while they are served)
// holds nothing but entries named in `names`
// (each may be missing): no work file or other file was left.
bool HoldsOnly(std::initializer_list<std::string_view> names);

// Removes the file `path` if it exists.
void RemovePath(const std::string& path);

// Makes the large tables every run allocates and releases (the codec's
// dictionaries, the bit files' and readers' blocks) come back to the next run
// instead of being mapped afresh (see ReuseReleasedMemory): called once, from
// each target's initialisation.
void ReuseLargeBlocks();

// The fuzz input as text.
std::string_view InputText(const std::uint8_t* data, std::size_t size);

// A text read line by line the simplest way, as the checker's stages define a
// line read: a line ends at a LF, which is not part of it; a read reaches the
// end of the file when it runs into the end while reading its line (a last
// line without LF, or a read after the last LF, which delivers nothing).
// Text mode changes no byte on the platforms the fuzz targets run on, so the
// bytes of the file are the bytes of its text.
struct PlainLines {
    std::string_view text;
    std::size_t next = 0;
    bool atEnd = false;
};

// The next line of `lines`, without its LF; sets lines.atEnd as defined above.
std::string_view ReadPlainLine(PlainLines& lines);

// Reads a signed decimal integer as the scan format "%d" does: white space
// skipped, an optional sign, the digits. Returns false when no digit follows
// `from`. A number beyond the range of int gives the nearest end of it.
bool ReadDecimal(std::string_view text, std::size_t from, int& value);

// Whether `c` is white space as the scan formats skip it.
bool IsScanWhiteSpace(char c);
