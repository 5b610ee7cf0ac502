// The platform halves of the file operations: what file_ops.cpp hands to the
// system's own calls, one definition per platform (file_system_posix.cpp,
// file_system_win32.cpp), chosen by the build. Only file_ops.cpp calls them;
// everyone else goes through file_ops.h, whose fault seam they sit behind.
// Each that can fail gives the reason of a failure in a trailing `reason`,
// worded by the system from its error right after the call that failed, and
// leaves it alone on success.
#pragma once

#include <cstdio>
#include <string>

#include "platform/file_ops.h"

// The reason given for a refused directory, device, FIFO or socket.
inline constexpr char kNotRegularFileText[] = "not a regular file";

// What the name of every work file ends with.
inline constexpr char kWorkNameSuffix[] = ".tmp";

// Records in the seam's journal (file_fault.h), when a test has armed it, that
// the platform half removed the file `path` on its own. Defined in
// file_ops.cpp.
void JournalRemovedFile(const std::string& path);

// What is at `path`, symlinks followed, with the file's identity for
// IsSameFile. Returns false, `reason` set, when the file system could not
// tell.
struct PlatformFileStatus {
    FileStatus status;
    bool identified = false;        // volume and index below are known
    unsigned long long volume = 0;  // the device or volume that holds it
    unsigned long long index = 0;   // the file's number on that volume
};
bool PlatformStatFile(const std::string& path, PlatformFileStatus& status, std::string& reason);

// OpenFileStream's work, as file_ops.h describes.
std::FILE* PlatformOpenFileStream(const std::string& path, const char* mode, std::string& reason);

// CreateWorkFileBeside's work, as file_ops.h describes.
std::FILE* PlatformCreateWorkFile(const std::string& target, const std::string& likePath,
                                  const char* mode, std::string& workPath, std::string& reason);

// Why a write to (or a flush of) `file` failed, asked right after it: the
// system's error when it set one (`error`, errno right after the call),
// else, for a write the disk cut short without a word, "No space left on
// device" when the disk is full, else "short write".
std::string PlatformWriteFailure(std::FILE* file, int error);

// RemoveStaleWorkFiles' work: removes the work files of `target` whose
// process is no longer running.
int PlatformRemoveStaleWorkFiles(const std::string& target);

// The name of the `attempt`-th work file this process may make beside
// `target`, as CreateWorkFileBeside describes it, for the process numbered
// `process`. Defined in file_ops.cpp, for both platforms.
std::string WorkFileName(const std::string& target, unsigned long process, int attempt);

// Whether the name `entry` (without its directory) is that of a work file
// made beside `target` by some process; sets `process` to its number.
// Defined in file_ops.cpp.
bool IsWorkFileNameOf(const std::string& target, const std::string& entry, unsigned long& process);

// WhyNoFileCanBeMadeAt's work.
std::string PlatformWhyNoFileCanBeMadeAt(const std::string& path);

// AppendWithoutMemory's work.
bool PlatformAppendWithoutMemory(const char* path, const char* bytes, std::size_t size);

// MayFollowForWriting's work.
bool PlatformMayFollowForWriting(const std::string& path);

// ResolveTreatedPath's work.
std::string PlatformResolveTreatedPath(const std::string& path);

// The full path of `path` (made from the current directory when relative), or
// `path` itself when it cannot be made full.
std::string PlatformFullPath(const std::string& path);

// Copies the regular file `from` into a new work file beside `target`,
// created as CreateWorkFileBeside creates it (like `likePath`), and sets
// `workPath` to its name (empty when none was made). Returns false, `reason`
// set, when the copy failed; the work file may then be left, partial.
bool PlatformCopyToWorkFile(const std::string& from, const std::string& target,
                            const std::string& likePath, std::string& workPath,
                            std::string& reason);

// Puts the data of the file `path` on stable storage. Returns false, `reason`
// set, when it could not.
bool PlatformSyncFile(const std::string& path, std::string& reason);

// Flushes the stream `file` and puts its file's data on stable storage.
// Returns false, `reason` set, when either failed.
bool PlatformSyncStream(std::FILE* file, std::string& reason);

// Puts the directory entry of `path` on stable storage. Returns false,
// `reason` set, when it could not.
bool PlatformSyncDirectoryEntry(const std::string& path, std::string& reason);

// Renames `from` to `to` in one step, replacing an existing `to`. Returns
// false, `reason` set, when the rename failed, leaving both files as they
// were.
bool PlatformMoveFileOver(const std::string& from, const std::string& to, std::string& reason);

// MoveFileToNewName's move, without the syncs; results as
// PlatformMoveFileOver's.
bool PlatformMoveFileToNewName(const std::string& from, const std::string& to, std::string& reason);
