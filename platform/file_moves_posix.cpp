#include "platform/file_moves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_descriptors_posix.h"

namespace {

// Syncs the open `descriptor` (with `sync`) and closes it; the failure of
// the sync, in the system's words, when it failed.
Status SyncAndClose(int descriptor, bool (*sync)(int)) {
    Status synced = sync(descriptor) ? OkStatus() : SystemErrorStatus();
    ::close(descriptor);
    return synced;
}

bool SyncFileSystemOf(int descriptor) {
    return ::syncfs(descriptor) == 0;
}

}  // namespace

Status PlatformSyncFile(const std::string& path) {
    const int descriptor = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0);
    if (descriptor < 0) {
        return SystemErrorStatus();
    }
    return SyncAndClose(descriptor, SyncDescriptor);
}

Status PlatformSyncDirectoryEntry(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int descriptor = OpenRetrying(directory, O_RDONLY | O_DIRECTORY | O_NOCTTY, 0);
    if (descriptor >= 0) {
        return SyncAndClose(descriptor, SyncDescriptor);
    }
    // A directory that may be written but not read (mode 0733) cannot be
    // opened; the file system that holds the entry is synced instead.
    const int file = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0);
    if (file < 0) {
        return SystemErrorStatus();
    }
    return SyncAndClose(file, SyncFileSystemOf);
}

Status PlatformMoveFileOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return SystemErrorStatus();
    }
    return OkStatus();
}

Status PlatformMoveFileToNewName(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return OkStatus();
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return SystemErrorStatus();
    }
#endif
    // A file system that cannot rename without replacing: a second name,
    // which is made only where none is, then the first one taken away.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return OkStatus();
    }
    if (errno == EEXIST) {
        return SystemErrorStatus();
    }
    // Nor hard links: a look, then the rename.
    struct stat found;
    if (::lstat(to.c_str(), &found) == 0) {
        return StatusOf(kStatusFailed, std::strerror(EEXIST));
    }
    return PlatformMoveFileOver(from, to);
}
