// The test-only file system in memory behind the file operations of
// file_ops.h: while it is served, every operation the product calls acts on
// files held in memory (a map from a normalised path to the file's bytes)
// instead of the disk, with C streams over them, so that a fuzz target can
// run a whole procedure thousands of times a second without the file system
// setting the pace. Tests switch it on and fill and read it; the file
// operations alone call the hooks below, and other product code never calls
// anything here.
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
// while memory files are served; its journal records nothing then.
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

#include "platform/file_ops.h"
#include "platform/file_status.h"

// Whether this build can serve files from memory.
bool MemoryFilesAvailable();

// Switches the files in memory on (`on`, starting with none) or off (all
// files held are dropped; streams still open on them keep working on their
// own copy until closed). Returns whether files are served from memory now:
// false for `on` where they are not available.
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

// The paths of all files held, normalised, in order.
std::vector<std::string> MemoryFileNames();

// The file operations' work on the files in memory, each as file_ops.h
// describes the operation of the same name, called by it while memory files
// are served and only then. None of them consults the fault seam.

std::FILE* MemoryOpenFileStream(const std::string& path, const char* mode, std::string& reason);

std::FILE* MemoryCreateWorkFile(const std::string& target, const char* mode, std::string& workPath,
                                std::string& reason);

// Removes the work files of `target` held in memory that another process
// number made: there is no other process in memory, so each of them was left
// by one that ended. Returns the number removed.
int MemoryRemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left);

bool MemoryCopyFileOver(const std::string& from, const std::string& to, std::string& reason);

// MoveFileOver (`replace`) or MoveFileToNewName (not `replace`).
bool MemoryMoveFile(const std::string& from, const std::string& to, bool replace,
                    std::string& reason);

bool MemoryRemoveFileIfPresent(const std::string& path, std::string& reason);

bool MemoryAppend(const std::string& path, const char* bytes, std::size_t size);

bool MemoryTruncateFileTo(const std::string& path, long long size, std::string& reason);

// PlatformStatFile's answer for the files in memory: always told, the file's
// number in memory its identity.
void MemoryStatFile(const std::string& path, PlatformFileStatus& status);
