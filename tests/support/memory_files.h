// A file system in memory for the file operations of file_ops.h, for tests
// and fuzz targets: while it is served (installed beneath the fault seam of
// file_fault.h), every operation the product calls acts on
// files held in memory (a map from a normalised path to the file's bytes)
// instead of the disk, with C streams over them, so that a fuzz target can
// run a whole procedure thousands of times a second without the file system
// setting the pace. Tests switch it on and fill and read it.
//
// What it models is what the product relies on: a regular file per name,
// streams that keep the file they opened through a rename or removal, "w"
// emptying and "a" appending, text mode as binary, work files made
// exclusively under names of their own, a rename that replaces in one step or
// refuses an existing name, and a missing file's StatFile answer. There are
// no directories, symlinks, permissions, devices or other processes: a
// relative and an absolute spelling of one file are two files, nothing stands
// in the way of making a file, and a sync has nothing to do. The fault seam
// (file_fault.h) still counts the operations and makes the armed one fail
// while memory files are served.
//
// It is available where the C library can make a stream over the program's
// own read and write functions (glibc), and nowhere else; ServeFilesFromMemory
// then answers false and the operations stay on the disk.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Whether this build can serve files from memory.
bool MemoryFilesAvailable();

// Switches the files in memory on (`on`, starting with none) or off (all
// files held are dropped; streams still open on them keep working on their
// own copy until closed; the file operations act on the disk again).
// Returns whether files are served from memory now: false for `on` where
// they are not available.
bool ServeFilesFromMemory(bool on);

// Whether the file operations are served from memory now.
bool MemoryFilesServed();

// The path under which the file `path` is held: lexically normalised, so that
// "./a" and "a" and "b/../a" name one file.
std::string MemoryFileKey(const std::string& path);

// Makes `bytes` the whole content of the file `path`, created when missing,
// as a new file (IsSameFile tells it from the one it replaced). Does nothing
// while memory files are not served.
void PutMemoryFile(const std::string& path, std::string_view bytes);

// Sets `bytes` to the whole content of the file `path` and returns true, or
// returns false with `bytes` empty when no file is held there.
bool GetMemoryFile(const std::string& path, std::string& bytes);

// Drops the file `path`, if one is held there.
void RemoveMemoryFile(const std::string& path);

// The paths of all files held, normalised, in order.
std::vector<std::string> MemoryFileNames();
