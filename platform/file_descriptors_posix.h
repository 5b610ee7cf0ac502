// The POSIX calls that the file adapters share (file_status_posix.cpp,
// file_streams_posix.cpp, file_moves_posix.cpp, work_files_posix.cpp): opens,
// writes and syncs of file descriptors that go on after a signal interrupts
// them, and the refusal of anything but a regular file. POSIX only; the
// Windows adapters share file_handles_win32.h instead.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/file_records.h"
#include "platform/status.h"

// Opens `path` with `flags` (O_CLOEXEC added) and `mode`, trying again when a
// signal interrupts the call. Returns the descriptor, or -1 with errno set.
int OpenRetrying(const std::string& path, int flags, mode_t mode);

// Sets `reason` to the system's wording of errno, right after the call that
// failed.
void NoteSystemError(std::string& reason);

// What `found`, the stat of a file that exists, tells of it: what it is and
// its size (only a regular file's counts) into `status`, and its identity
// (device and inode) into `identified`, `volume` and `index`.
void NoteFoundFile(const struct stat& found, FileStatus& status, bool& identified,
                   unsigned long long& volume, unsigned long long& index);

// A failed file step (kStatusFailed) for errno, in the system's words, made
// right after the call that failed.
Status SystemErrorStatus();

// The open(2) flags of a C `fopen` mode, and whether the mode empties the
// file. `valid` is false for a mode that is not one.
struct OpenFlags {
    int flags = 0;
    bool truncate = false;
    bool valid = false;
};

// The open(2) flags of the C `fopen` mode `mode` ("r", "wb", "a+" and so on).
OpenFlags FlagsOfMode(const char* mode);

// Opens `path` with `flags` when it is a regular file, or a symlink to one;
// returns the descriptor, or -1 with `reason` set. A directory, device, FIFO
// or socket is refused without waiting and without being changed; nothing is
// emptied here, the caller does that once the file is known to be regular.
int OpenRegularFile(const std::string& path, int flags, std::string& reason);

// A stream with `mode` over `descriptor`, which it then owns; null with
// `reason` set (and the descriptor closed) when none can be made.
std::FILE* StreamOnDescriptor(int descriptor, const char* mode, std::string& reason);

// Writes all of `size` bytes, going on after interruptions and short writes.
// Returns false, errno set, on a write error. Allocates nothing.
bool WriteAll(int descriptor, const char* data, std::size_t size);

// Syncs the open `descriptor`, trying again after interruptions. Returns
// false, errno set, when it failed. Allocates nothing.
bool SyncDescriptor(int descriptor);

// Keeps the work file `name` in `directory` (a descriptor, or AT_FDCWD) in
// a table that a SIGTERM or SIGINT reads, allocating nothing, to remove the
// work files of the process before it ends of that signal as it would have
// without the handler: a killed run that could clean up leaves no work file.
// The handler is set on the first call, for each of the two signals whose
// action is still the default (one ignored or handled by the caller is left
// so). A name too long for the table is not kept.
void RemoveWorkFileOnSignal(int directory, const std::string& name);

// Takes the work file `name` in `directory` out of that table, once it has
// been moved in or removed.
void ForgetWorkFileOnSignalAt(int directory, const std::string& name);

// Creates a work file for the file named `target` in the directory
// `directory` (a descriptor, or AT_FDCWD with `target` a path), exclusively
// and kept for removal on a signal (RemoveWorkFileOnSignal),
// under the first of WorkFileName's names that no file holds, with the access
// of `flags`; with `like`, given that file's permission bits, owner and group
// as far as the process may. Returns its descriptor and sets `workName` to
// its name (as WorkFileName spells it for `target`); -1 with `reason` set
// when none could be made.
int OpenWorkFileAt(int directory, const std::string& target, const struct stat* like, int flags,
                   std::string& workName, std::string& reason);

// Creates a work file in the directory `directory` (a descriptor) that has
// no name at all (O_TMPFILE), with the access of `flags`; with `like`, given
// that file's permission bits, owner and group as far as the process may.
// A process killed at any moment leaves nothing of it: it is named only by
// LinkInWorkFileAt, once whole. The name it is to get, the first of
// WorkFileName's names for `target` that no file holds, is set in
// `workName`. Returns its descriptor, or -1 where the system, the file
// system or the process cannot make or later name such a file (no /proc to
// name it through), for the caller to make a named one instead; and -1
// while UseUnnamedWorkFiles(false) holds.
int OpenUnnamedWorkFileAt(int directory, const std::string& target, const struct stat* like,
                          int flags, std::string& workName);

// Gives the unnamed work file `descriptor` the name `workName` in
// `directory`, kept for removal on a signal from the moment it has it. Fails
// when it cannot ("File exists" when a file has taken that name meanwhile).
Status LinkInWorkFileAt(int directory, int descriptor, const std::string& workName);

// Whether OpenUnnamedWorkFileAt may make unnamed files (true unless set
// otherwise), so that the tests can run the named work files where the
// file system would take unnamed ones.
void UseUnnamedWorkFiles(bool use);

// Copies the rest of `in` to `out`, inside the kernel where it can. Returns
// false, errno set where the system gave one, on a read or write error.
bool CopyDescriptor(int in, int out);
