// The moves of file_moves.h for a work file that a handle `held` of this
// process keeps set to be removed when it closes (work_files_win32.h):
// Windows refuses to open such a file by name, and a process killed with it
// open leaves nothing, so the setting is taken off only for each try of the
// move and put back when a try fails. Results as PlatformMoveFileOver's and
// PlatformMoveFileToNewName's; `held` may be INVALID_HANDLE_VALUE, for a
// file held by nothing. Windows only.
#pragma once

#include <string>

#include "platform/file_handles_win32.h"

Status MoveHeldFileOver(const std::string& from, HANDLE held, const std::string& to);

Status MoveHeldFileToNewName(const std::string& from, HANDLE held, const std::string& to);
