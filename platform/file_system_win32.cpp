#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "platform/file_system.h"

// Copies `from` over `to` with CopyFileA, replacing an existing `to`.
// Returns false when the copy failed.
bool PlatformCopyFileOver(const std::string& from, const std::string& to) {
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

// Renames `from` to `to` in one step with MoveFileExA, replacing an existing
// `to`. Copying across volumes is not allowed, since a copy is not one step;
// the work files this serves always sit beside their target. Returns false
// when the move failed, leaving both files as they were.
bool PlatformMoveFileOver(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
