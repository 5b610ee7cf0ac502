// The platform halves of the file operations: what file_ops.cpp hands to the
// system's own calls, one definition per platform (file_system_posix.cpp,
// file_system_win32.cpp), chosen by the build. Only file_ops.cpp calls them;
// everyone else goes through file_ops.h, whose fault seam they sit behind.
// Each notes the reason of a failure with NoteFileError.
#pragma once

#include <cstdio>
#include <string>

#include "platform/file_ops.h"

// The reason given for a refused directory, device, FIFO or socket.
inline constexpr char kNotRegularFileText[] = "not a regular file";

// Keeps `reason` as the text FileErrorText() returns. Defined in file_ops.cpp.
void NoteFileError(const std::string& reason);

// What is at `path`, symlinks followed, with the file's identity for
// IsSameFile. Returns false when the file system could not tell.
struct PlatformFileStatus {
    FileStatus status;
    bool identified = false;        // volume and index below are known
    unsigned long long volume = 0;  // the device or volume that holds it
    unsigned long long index = 0;   // the file's number on that volume
};
bool PlatformStatFile(const std::string& path, PlatformFileStatus& status);

// OpenFileStream's and CreateWorkFileStream's work, as file_ops.h describes.
std::FILE* PlatformOpenFileStream(const std::string& path, const char* mode);
std::FILE* PlatformCreateWorkFileStream(const std::string& workPath, const std::string& likePath,
                                        const char* mode);

// ResolveTreatedPath's work.
std::string PlatformResolveTreatedPath(const std::string& path);

// The full path of `path` (made from the current directory when relative), or
// `path` itself when it cannot be made full.
std::string PlatformFullPath(const std::string& path);

// Copies the regular file `from` into the work file `workPath`, created as
// CreateWorkFileStream creates it (like `likePath`). Returns false when the
// copy failed; `workPath` may then be left, partial.
bool PlatformCopyToWorkFile(const std::string& from, const std::string& workPath,
                            const std::string& likePath);

// Begins copying the bytes the regular file `from` holds now into the work
// file `workPath`, created as CreateWorkFileStream creates it (like
// `likePath`), on a helper thread where the platform has one to give and in
// line otherwise. Returns the copy under way, or null when none was begun
// (nothing is then left at `workPath` by this call). Touches no state of this
// process but its own: the helper thread notes no error.
void* PlatformStartCopyAhead(const std::string& from, const std::string& workPath,
                             const std::string& likePath);

// Waits for the copy `job` (from PlatformStartCopyAhead) and releases it.
// With `keep`, then appends to the work file the bytes `from` gained since
// the start, after checking that `from` is still the file the copy began on,
// no shorter, and that the work file is still at `workPath`; returns whether
// the work file is now a whole copy, the reason noted when not. Without
// `keep`, returns true. The work file is left at `workPath` either way.
bool PlatformFinishCopyAhead(void* job, const std::string& from, const std::string& workPath,
                             bool keep);

// Renames `from` to `to` in one step, replacing an existing `to`. Returns
// false when the rename failed, leaving both files as they were.
bool PlatformMoveFileOver(const std::string& from, const std::string& to);
