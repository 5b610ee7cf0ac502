// The moves of one file over another, and the syncs that make a move last
// through a power cut: the platform halves of MoveFileOver, MoveFileToNewName
// and SyncDirectoryEntry, one definition per platform (file_moves_posix.cpp,
// file_moves_win32.cpp), chosen by the build. Only the system's file system
// (file_system.cpp) calls them, in the order file_ops.h promises. Each gives the
// reason of a failure in a trailing `reason`, worded by the system right
// after the call that failed, and leaves it alone on success.
#pragma once

#include <string>

// Puts the data of the file `path` on stable storage. Returns false, `reason`
// set, when it could not.
bool PlatformSyncFile(const std::string& path, std::string& reason);

// Puts the directory entry of `path` on stable storage. Returns false,
// `reason` set, when it could not.
bool PlatformSyncDirectoryEntry(const std::string& path, std::string& reason);

// Renames `from` to `to` in one step, replacing an existing `to`. Returns
// false, `reason` set, when the rename failed, leaving both files as they
// were.
bool PlatformMoveFileOver(const std::string& from, const std::string& to, std::string& reason);

// MoveFileToNewName's move, without the syncs; results as
// PlatformMoveFileOver's, and false with "File exists" (or the system's word
// for it) when something is at `to`.
bool PlatformMoveFileToNewName(const std::string& from, const std::string& to, std::string& reason);
