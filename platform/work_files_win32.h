// The work files of the Windows write places (write_places_win32.cpp): made
// as PlatformCreateWorkFile makes its own, but held open by a handle of their
// own, with which each is set to be removed when its last handle closes; so
// a work file vanishes with a process killed at any moment before its move,
// and the sync and move go through that handle.
// Windows only.
#pragma once

#include <cstdio>
#include <string>

#include "platform/file_handles_win32.h"

// A new work file beside `target`, as PlatformCreateWorkFile makes one, for
// writing with `mode` ("w", "wb"); `held` gets a second handle of it, with
// the rights to read and delete it, and the file is set to be removed when
// its last handle closes. Given the open `folder` of `target`, the file is
// made in that folder, by name, and made so by its create, to be put in
// place by LinkHeldFile (or by RenameHeldFile after RemakeHeldWorkFile);
// without one it is made by its path, set so right after its create, and
// moved by MoveHeldFileOver or MoveHeldFileToNewName (where the file system
// refuses the setting, it is made as PlatformCreateWorkFile makes it, and
// held all the same). The stream is the writer's to close;
// `held` is the caller's. Null on failure, `reason` set, with no file made
// and `held` INVALID_HANDLE_VALUE.
std::FILE* CreateHeldWorkFile(const std::string& target, HANDLE folder, const char* mode,
                              std::string& workPath, HANDLE& held, std::string& reason);

// A new work file beside `target`, held as CreateHeldWorkFile holds one,
// holding a copy of the bytes of the regular file `from` and its time of
// last writing. Fails when the copy failed: the work file is then removed
// (or goes when `held` closes) and `held` is INVALID_HANDLE_VALUE.
Status CopyToHeldWorkFile(const std::string& from, const std::string& target, HANDLE folder,
                          std::string& workPath, HANDLE& held);

// Replaces the doomed work file `held` (at `workPath`, beside `target`, in
// the open `folder`) by a copy of its bytes and time of last writing in a
// work file of that folder that can be renamed (RenameHeldFile), held and
// named in `held` and `workPath`; the doomed one goes. For a file system on
// which LinkHeldFile is unsupported. Fails when the copy failed, `held` and
// `workPath` left as they were.
Status RemakeHeldWorkFile(const std::string& target, HANDLE folder, std::string& workPath,
                          HANDLE& held);
