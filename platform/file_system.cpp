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
    held.known = PlatformPlaceDirectoryIdentity(place, held.volume, held.index);
    return IsOk(Steps().statFile(start == 0 ? std::string(".") : resolved.substr(0, start),
                                 directory)) &&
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

Status SystemRewindStream(std::FILE* file) {
    errno = 0;
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return StatusOf(kStatusFailed, std::strerror(errno != 0 ? errno : EIO));
    }
    std::clearerr(file);
    return OkStatus();
}

Status SystemWriteStream(std::FILE* file, const void* data, std::size_t size,
                         std::size_t& written) {
    errno = 0;
    written = std::fwrite(data, 1, size, file);
    if (written != size) {
        return StatusOf(kStatusFailed, PlatformWriteFailure(file, errno));
    }
    return OkStatus();
}

Status SystemCloseStream(std::FILE* file) {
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
        return StatusOf(kStatusFailed,
                        PlatformWriteFailure(nullptr, !flushed ? flushError : errno));
    }
    return OkStatus();
}

// std::remove, failing when it did not remove `path`.
Status SystemRemoveFile(const std::string& path) {
    if (std::remove(path.c_str()) != 0) {
        return StatusOf(kStatusFailed, std::strerror(errno));
    }
    ForgetWorkFileOnSignal(path);
    return OkStatus();
}

// Moves `from` to `to`, replacing an existing `to` or (not `replace`)
// refusing one: `from`'s data synced before, the new entry after. Once the
// move is made it is ok: a failed sync of the entry leaves it to the
// system's own schedule, which is no reason to undo the move.
Status MoveSynced(const std::string& from, const std::string& to, bool replace) {
    const auto rename = replace ? Steps().renameOver : Steps().renameToNewName;
    Status moved = Steps().syncFile(from);
    if (IsOk(moved)) {
        moved = rename(from, to);
    }
    if (!IsOk(moved)) {
        return moved;
    }
    ForgetWorkFileOnSignal(from);
    IgnoreStatus(Steps().syncDirectory(to));  // the move stands either way
    return OkStatus();
}

Status SystemMoveFileOver(const std::string& from, const std::string& to) {
    return MoveSynced(from, to, true);
}

Status SystemMoveFileToNewName(const std::string& from, const std::string& to) {
    return MoveSynced(from, to, false);
}

Status SystemSyncDirectoryEntry(const std::string& path) {
    return Steps().syncDirectory(path);
}

Status SystemRemoveFileIfPresent(const std::string& path) {
    Status removed = Steps().removeFile(path);
    if (IsOk(removed)) {
        return removed;
    }
    // Nothing there to remove is no failure.
    PlatformFileStatus found;
    if (!IsOk(Steps().statFile(path, found)) || !found.status.exists) {
        return OkStatus();
    }
    return removed;
}

// Syncs and moves the work file of `place` in; on failure the work file is
// left for the caller to abandon.
Status SystemCommitWorkFile(WritePlace& place, bool replace) {
    Status committed = Steps().syncWorkFile(place);
    if (IsOk(committed)) {
        committed = Steps().moveWorkFileIn(place, replace);
    }
    if (!IsOk(committed)) {
        return committed;
    }
    place.workPath.clear();
    // Once the move is made it stands: a failed sync of the entry leaves it
    // to the system's own schedule, which is no reason to undo it.
    IgnoreStatus(Steps().syncPlaceDirectory(place));
    Steps().forgetWorkFile(place);
    return OkStatus();
}

Status SystemTruncateFile(const std::string& path, long long size) {
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    if (error) {
        return StatusOf(kStatusFailed, error.message());
    }
    return OkStatus();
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
