// The platform halves of the file operations: what file_ops.cpp hands to the
// system's own calls, one definition per platform (file_system_posix.cpp,
// file_system_win32.cpp), chosen by the build. Only file_ops.cpp calls them;
// everyone else goes through file_ops.h, whose fault seam they sit behind.
#pragma once

#include <string>

// Copies the file `from` over `to`, replacing `to` when it exists. Returns
// false when the copy failed; `to` may then be missing or partial.
bool PlatformCopyFileOver(const std::string& from, const std::string& to);

// Renames `from` to `to` in one step, replacing an existing `to`. Returns
// false when the rename failed, leaving both files as they were.
bool PlatformMoveFileOver(const std::string& from, const std::string& to);
