// File operations used by every unit that touches the disk. They are thin
// wrappers over the C standard library and the platform's copy and move
// calls; routing them through one place gives tests a seam to make any single
// operation fail (file_fault.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Opens `path` with a C `fopen` mode ("rb", "wb", "r", "w", "a"). Text modes
// convert line ends on platforms that have them. Returns null on failure.
std::FILE* OpenFileStream(const std::string& path, const char* mode);

// Closes `file` (null is allowed and succeeds). Returns false when the close
// failed, which for a written file means buffered data may not have reached
// the disk.
bool CloseFileStream(std::FILE* file);

// Reads up to `size` bytes. Returns the number read; fewer than `size` means
// the end of the file or a read error (StreamHasError tells which).
std::size_t ReadStreamBytes(std::FILE* file, void* data, std::size_t size);

// Whether a read from `file` has failed, as opposed to reaching the end.
bool StreamHasError(std::FILE* file);

// Writes all `size` bytes. Returns false when any byte could not be written.
bool WriteStreamBytes(std::FILE* file, const void* data, std::size_t size);

// Copies the file `from` over `to`, replacing `to` when it exists.
// Returns false when the copy failed; `to` may then be missing or partial.
bool CopyFileOver(const std::string& from, const std::string& to);

// Moves `from` over `to` in one step, replacing `to` when it exists, so a
// reader sees either the old or the new `to`, never a mix. Returns false when
// the move failed; both files are then as they were.
bool MoveFileOver(const std::string& from, const std::string& to);

// Removes `path` if it exists. Returns false only when it exists and could not
// be removed.
bool RemoveFileIfPresent(const std::string& path);

// The size of the file `path` in bytes, or -1 when it cannot be told.
long long FileSizeOf(const std::string& path);

// Cuts the file `path` back to its first `size` bytes. Returns false when it
// could not. Used to take back a write that a full disk cut short.
bool TruncateFileTo(const std::string& path, long long size);

// Whether `path` names an existing file.
bool FileExists(const std::string& path);

// The byte at which the platform's text mode ends input as if the file ended
// there (Ctrl-Z, 0x1A, on Windows), or -1 where text mode has no such byte.
int TextEndOfFileByte();

// Puts standard output in byte-exact mode, so text that already carries its
// platform line ends is written unchanged.
void UseBinaryStandardOutput();
