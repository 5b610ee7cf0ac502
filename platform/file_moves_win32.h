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

// Puts the doomed work file `held` (work_files_win32.h) at `to`, named
// `name` in the open `folder`, as a second name of it, with the attributes
// MoveHeldFileOver keeps; the work name goes with the handle. Where nothing
// is at `to` the name is given in one call, so that a process killed at any
// moment leaves no work file. A file there is replaced (when `replace`;
// else refused as MoveHeldFileToNewName refuses it) by a second work name
// renamed over it, in one step, with MoveHeldFileOver's wait for its
// readers: a kill between the two leaves that name. Fails when it could
// not; `unsupported` then tells that the file system keeps one name per
// file.
Status LinkHeldFile(HANDLE held, HANDLE folder, const std::string& name, const std::string& to,
                    bool replace, bool& unsupported);

// Renames the work file `held`, set to go with its handle until then (not
// doomed by its create), to `name` in the open `folder`, replacing a file
// there when `replace` (else refusing one as MoveHeldFileToNewName does),
// as MoveHeldFileOver moves it: the setting is taken off for each try and
// put back when it fails. For a file system on which LinkHeldFile is
// unsupported.
Status RenameHeldFile(HANDLE held, HANDLE folder, const std::string& name, bool replace);
