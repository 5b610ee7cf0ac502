// The Win32 calls that the file adapters share (file_status_win32.cpp,
// file_streams_win32.cpp, file_moves_win32.cpp, work_files_win32.cpp,
// write_places_win32.cpp): the sharing every file is opened with, the
// system's wording of an error, the handle access of a C `fopen` mode, the
// refusal of anything but a regular file, the flush of a handle and the
// writes and copies through one. Windows only; the POSIX adapters share
// file_descriptors_posix.h instead.
#pragma once

// The C++ library may have asked for NOMINMAX already, before this header.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/file_records.h"

#include "platform/status.h"

// Files are shared as POSIX shares them: others may read, write, rename and
// remove a file this process has open, so that a reader never stops a check
// from moving its work file over the file read.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The name `text`, spelled in the system's ANSI code page as the programs'
// paths are, in the UTF-16 of the system's native calls; empty when it is
// not text in that code page.
std::wstring WideText(const std::string& text);

// The system's text for the error `code`, without its closing period and
// line end.
std::string SystemErrorText(DWORD code);

// Sets `reason` to the system's wording of the last failed system call,
// right after it.
void NoteLastError(std::string& reason);

// A failed file step (kStatusFailed) for the last failed system call, in the
// system's words, made right after it.
Status LastErrorStatus();

// How to open a file for a C `fopen` mode: the access asked for, what to do
// when the file exists or not, whether the mode empties it, and the C
// library's flags for the descriptor. `valid` is false for a mode that is
// not one.
struct OpenMode {
    DWORD access = 0;
    DWORD disposition = 0;
    bool truncate = false;
    int libraryFlags = 0;
    bool valid = false;
};

// How to open a file for the C `fopen` mode `mode` ("r", "wb", "a+" and so
// on); text mode unless the mode asks for bytes.
OpenMode ModeOf(const char* mode);

// Whether the open `file` is a regular file: one on a disk (not a console,
// printer, serial line or pipe) that is no directory.
bool IsRegularHandle(HANDLE file);

// A stream with `mode` over the open `file`, which it then owns; null with
// `reason` set (and the handle closed) when none can be made.
std::FILE* StreamOnHandle(HANDLE file, int libraryFlags, const char* mode, std::string& reason);

// Flushes the open `file` to stable storage; fails, with the system's
// reason, when it could not.
Status FlushHandle(HANDLE file);

// Writes `size` bytes through `out` at its position; fails when any could not
// be written.
Status WriteWholeToHandle(HANDLE out, const char* data, std::size_t size);

// Copies `in` from where it stands to its end through `out`, a block at a
// time; fails when a read or a write failed.
Status CopyRestOfHandle(HANDLE in, HANDLE out);

// Opens (or, by `disposition`, creates) the file `name` in the open folder
// `folder`, by a native call, so that a folder put in its place by name
// since it was opened changes nothing; `access`, `disposition` and
// `options` as the native call takes them (FILE_OPEN, FILE_CREATE;
// FILE_DELETE_ON_CLOSE...), the file shared with every other opener,
// synchronous and never a directory. The native status; `file` is set
// when it succeeds.
long OpenInFolder(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG disposition,
                  ULONG options, HANDLE& file);

// Gives the open `file` the name `name` in the open `folder`: as a second
// name when `link`, else in place of its own; replacing a file of that name
// when `replace`. The native status.
long SetNameInFolder(HANDLE file, HANDLE folder, const std::string& name, bool link, bool replace);

// Puts what `information` tells of the open `handle` into `status`: the
// file's identity, whether it is a regular file (one on a disk that is no
// directory) and, for one, its size.
void DescribeHandle(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& information,
                    PlatformFileStatus& status);

// Sets `status` to what is at the name `name` in the open folder `folder`
// (a link followed), and `attributes` to its attributes
// (INVALID_FILE_ATTRIBUTES when nothing is there), as PlatformStatFile
// looks at a path. False when the system could not tell, as when the file
// may not even be looked at: a caller then looks by path.
bool StatInFolder(HANDLE folder, const std::string& name, PlatformFileStatus& status,
                  DWORD& attributes);

// The system's error code for the native status `status`.
DWORD ErrorOfStatus(long status);

// Whether the native status `status` is a success.
inline bool StatusSucceeded(long status) {
    return status >= 0;
}

// Sets whether the file open as `file` (with the right to delete it) is
// removed when its last handle closes, as it is when the process holding it
// ends in any way. False when the file system refuses.
bool SetDeleteOnClose(HANDLE file, bool doomed);
