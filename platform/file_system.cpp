#include "platform/file_system.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_moves.h"
#include "platform/file_status.h"
#include "platform/file_streams.h"
#include "platform/process_env.h"
#include "platform/work_files.h"
#include "platform/write_places.h"

namespace {

// The steps an operation of the system's table is made of are taken through
// the table installed, so that a table installed over this one sees each of
// them.
const FileSystem& Steps() {
    return InstalledFileSystem();
}

// The identity of what `status` tells of.
FileIdentity IdentityOf(const PlatformFileStatus& status) {
    return FileIdentity{status.identified, status.volume, status.index};
}

// Where the last part of `path` starts, after its last directory separator
// (either kind, as both work on Windows).
std::size_t NameStartOf(const std::string& path) {
    const std::size_t last = path.find_last_of(DirectorySeparator() == '\\' ? "\\/:" : "/");
    return last == std::string::npos ? 0 : last + 1;
}

bool SystemPlaceHoldsName(const WritePlace& place, const std::string& resolved) {
    const std::size_t start = NameStartOf(resolved);
    if (resolved.substr(start) != place.name) {
        return false;
    }
    PlatformFileStatus directory;
    FileIdentity held;
    std::string unasked;
    held.known = PlatformPlaceDirectoryIdentity(place, held.volume, held.index);
    return Steps().statFile(start == 0 ? std::string(".") : resolved.substr(0, start), directory,
                            unasked) &&
           IsSameIdentity(held, IdentityOf(directory));
}

std::size_t SystemReadStream(std::FILE* file, void* data, std::size_t size, std::string& reason) {
    errno = 0;
    const std::size_t got = std::fread(data, 1, size, file);
    if (got < size && std::ferror(file) != 0) {
        reason = errno != 0 ? std::strerror(errno) : std::strerror(EIO);
    }
    return got;
}

bool SystemStreamHasError(std::FILE* file) {
    return std::ferror(file) != 0;
}

bool SystemRewindStream(std::FILE* file, std::string& reason) {
    errno = 0;
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        reason = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    std::clearerr(file);
    return true;
}

bool SystemWriteStream(std::FILE* file, const void* data, std::size_t size, std::size_t& written,
                       std::string& reason) {
    errno = 0;
    written = std::fwrite(data, 1, size, file);
    if (written != size) {
        reason = PlatformWriteFailure(file, errno);
        return false;
    }
    return true;
}

bool SystemCloseStream(std::FILE* file, std::string& reason) {
    // A full disk often shows first when the buffer is flushed here; a flush
    // the disk cut short may set no error at all. The flush is asked on its
    // own before the close, because a close may answer success though the
    // flush inside it failed (one C library does), which would let an empty
    // work file be moved in as written.
    errno = 0;
    const bool flushed = std::fflush(file) == 0;
    const int flushError = errno;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) {
        reason = PlatformWriteFailure(nullptr, !flushed ? flushError : errno);
    }
    return flushed && closed;
}

// std::remove, answering whether it removed `path`; `reason` set when not.
bool SystemRemoveFile(const std::string& path, std::string& reason) {
    if (std::remove(path.c_str()) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    ForgetWorkFileOnSignal(path);
    return true;
}

// Moves `from` to `to`, replacing an existing `to` or (not `replace`)
// refusing one: `from`'s data synced before, the new entry after. Once the
// move is made it answers true: a failed sync of the entry leaves it to the
// system's own schedule, which is no reason to undo the move.
bool MoveSynced(const std::string& from, const std::string& to, bool replace, std::string& reason) {
    const auto rename = replace ? Steps().renameOver : Steps().renameToNewName;
    if (!Steps().syncFile(from, reason) || !rename(from, to, reason)) {
        return false;
    }
    ForgetWorkFileOnSignal(from);
    std::string tolerated;
    Steps().syncDirectory(to, tolerated);
    return true;
}

bool SystemMoveFileOver(const std::string& from, const std::string& to, std::string& reason) {
    return MoveSynced(from, to, true, reason);
}

bool SystemMoveFileToNewName(const std::string& from, const std::string& to, std::string& reason) {
    return MoveSynced(from, to, false, reason);
}

bool SystemSyncDirectoryEntry(const std::string& path, std::string& reason) {
    return Steps().syncDirectory(path, reason);
}

bool SystemRemoveFileIfPresent(const std::string& path, std::string& reason) {
    std::string removeFailure;
    if (Steps().removeFile(path, removeFailure)) {
        return true;
    }
    // Nothing there to remove is no failure.
    PlatformFileStatus found;
    std::string unasked;
    if (!Steps().statFile(path, found, unasked) || !found.status.exists) {
        return true;
    }
    reason = removeFailure;
    return false;
}

// Syncs and moves the work file of `place` in; on failure the work file is
// left for the caller to abandon.
bool SystemCommitWorkFile(WritePlace& place, bool replace, std::string& reason) {
    if (!Steps().syncWorkFile(place, reason) || !Steps().moveWorkFileIn(place, replace, reason)) {
        return false;
    }
    place.workPath.clear();
    // Once the move is made it stands: a failed sync of the entry leaves it
    // to the system's own schedule, which is no reason to undo it.
    std::string tolerated;
    Steps().syncPlaceDirectory(place, tolerated);
    Steps().forgetWorkFile(place);
    return true;
}

bool SystemTruncateFile(const std::string& path, long long size, std::string& reason) {
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    if (error) {
        reason = error.message();
        return false;
    }
    return true;
}

constexpr FileSystem kSystemFileSystem = {
    .statFile = PlatformStatFile,
    .resolveTreatedPath = PlatformResolveTreatedPath,
    .resolvePlace = PlatformResolvePlace,
    .whyNoFileCanBeMadeIn = PlatformWhyNoFileCanBeMadeIn,
    .placeHoldsName = SystemPlaceHoldsName,
    .openFileStream = PlatformOpenFileStream,
    .readStream = SystemReadStream,
    .streamHasError = SystemStreamHasError,
    .rewindStream = SystemRewindStream,
    .writeStream = SystemWriteStream,
    .closeStream = SystemCloseStream,
    .statStream = PlatformStatStream,
    .syncStream = PlatformSyncStream,
    .appendWithoutMemory = PlatformAppendWithoutMemory,
    .createWorkFileBeside = PlatformCreateWorkFile,
    .moveFileOver = SystemMoveFileOver,
    .moveFileToNewName = SystemMoveFileToNewName,
    .syncDirectoryEntry = SystemSyncDirectoryEntry,
    .removeFileIfPresent = SystemRemoveFileIfPresent,
    .removeStaleWorkFiles = PlatformRemoveStaleWorkFiles,
    .createWorkFileIn = PlatformCreateWorkFileIn,
    .copyToWorkFileIn = PlatformCopyToWorkFileIn,
    .commitWorkFile = SystemCommitWorkFile,
    .removePlacedFile = PlatformRemovePlacedFile,
    .removeWorkFileIn = PlatformRemoveWorkFileIn,
    .forgetWorkFile = PlatformForgetWorkFile,
    .releasePlace = PlatformReleasePlace,
    .writeToWorkFileIn = PlatformWriteToWorkFileIn,
    .copyTailToWorkFileIn = PlatformCopyTailToWorkFileIn,
    .cloneIntoWorkFileIn = PlatformCloneIntoWorkFileIn,
    .syncFile = PlatformSyncFile,
    .renameOver = PlatformMoveFileOver,
    .renameToNewName = PlatformMoveFileToNewName,
    .syncDirectory = PlatformSyncDirectoryEntry,
    .removeFile = SystemRemoveFile,
    .syncWorkFile = PlatformSyncWorkFile,
    .moveWorkFileIn = PlatformMoveWorkFileIn,
    .syncPlaceDirectory = PlatformSyncPlaceDirectory,
    .truncateFile = SystemTruncateFile,
};

const FileSystem* installed = &kSystemFileSystem;

}  // namespace

const FileSystem& SystemFileSystem() {
    return kSystemFileSystem;
}

const FileSystem* InstallFileSystem(const FileSystem* table) {
    const FileSystem* const previous = installed;
    installed = table != nullptr ? table : &kSystemFileSystem;
    return previous;
}

const FileSystem& InstalledFileSystem() {
    return *installed;
}
