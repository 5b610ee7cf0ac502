// A whole file read into memory, at most a given number of bytes: for the
// files whose bytes are checked as they were read (a key, a signature, a
// kit whose signature is checked on the bytes then decoded). One reader, so
// that each caller only says what a file too large, or memory short, means
// for it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// How reading a whole file ended.
enum WholeFileRead : int {
    kWholeFileRead,      // `bytes` holds the whole file
    kWholeFileFailed,    // it could not be opened or read, or is no regular file: `reason` set
    kWholeFileTooLarge,  // it holds more than `largest` bytes
    kWholeFileNoMemory,  // the memory for the bytes could not be had
};

// Reads the stream `file`, open for reading, from where it stands to its end
// into `bytes` through the file operations, stopping once it holds more than
// `largest` bytes, the text grown only where the memory can be had; takes
// the stream over and closes it. `bytes` is whole only on kWholeFileRead;
// `reason` is set only on kWholeFileFailed.
WholeFileRead ReadWholeStream(std::FILE* file, std::size_t largest, std::string& bytes,
                              std::string& reason);

// ReadWholeStream of the regular file `path` (a symlink followed), opened
// here; kWholeFileFailed, `reason` set, when it cannot be opened or is no
// regular file.
WholeFileRead ReadWholeFile(const std::string& path, std::size_t largest, std::string& bytes,
                            std::string& reason);
