// The moves of one file over another, and the syncs that make a move last
// through a power cut: the platform halves of MoveFileOver, MoveFileToNewName
// and SyncDirectoryEntry, one definition per platform (file_moves_posix.cpp,
// file_moves_win32.cpp), chosen by the build. Only the system's file system
// (file_system.cpp) calls them, in the order file_ops.h promises. Each returns
// its Status: kStatusFailed with the reason, worded by the system right after
// the call that failed.
#pragma once

#include <string>

#include "platform/status.h"

// Puts the data of the file `path` on stable storage; fails when it could not.
Status PlatformSyncFile(const std::string& path);

// Puts the directory entry of `path` on stable storage; fails when it could
// not.
Status PlatformSyncDirectoryEntry(const std::string& path);

// Renames `from` to `to` in one step, replacing an existing `to`. Fails when
// the rename failed, leaving both files as they were.
Status PlatformMoveFileOver(const std::string& from, const std::string& to);

// MoveFileToNewName's move, without the syncs; results as
// PlatformMoveFileOver's, and failed with "File exists" (or the system's word
// for it) when something is at `to`.
Status PlatformMoveFileToNewName(const std::string& from, const std::string& to);
