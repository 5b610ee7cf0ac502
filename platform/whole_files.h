// A whole file read into memory, at most a given number of bytes: for the
// files whose bytes are checked as they were read (a key, a signature, a
// kit whose signature is checked on the bytes then decoded). One reader, so
// that each caller only says what a file too large, or memory short, means
// for it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/status.h"

// The reason of a read for which the memory could not be had.
inline constexpr char kWholeFileNoMemoryText[] = "not enough memory";

// Reads the stream `file`, open for reading, from where it stands to its end
// into `bytes` through the file operations, stopping once it holds more than
// `largest` bytes, the text grown only where the memory can be had; takes
// the stream over and closes it. Ok with `bytes` whole; kStatusFailed, with
// the system's reason, when it could not be read; kStatusRefused when it
// holds more than `largest` bytes ("larger than `largest` bytes");
// kStatusNoMemory when the memory for the bytes could not be had
// (kWholeFileNoMemoryText).
Status ReadWholeStream(std::FILE* file, std::size_t largest, std::string& bytes);

// ReadWholeStream of the regular file `path` (a symlink followed), opened
// here; kStatusFailed, with the system's reason, when it cannot be opened or
// is no regular file.
Status ReadWholeFile(const std::string& path, std::size_t largest, std::string& bytes);
