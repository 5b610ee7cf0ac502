#include "platform/file_moves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_descriptors_posix.h"

bool PlatformSyncFile(const std::string& path, std::string& reason) {
    const int descriptor = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0);
    if (descriptor < 0) {
        NoteSystemError(reason);
        return false;
    }
    const bool synced = SyncDescriptor(descriptor);
    if (!synced) {
        NoteSystemError(reason);
    }
    ::close(descriptor);
    return synced;
}

bool PlatformSyncDirectoryEntry(const std::string& path, std::string& reason) {
    const std::size_t slash = path.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int descriptor = OpenRetrying(directory, O_RDONLY | O_DIRECTORY | O_NOCTTY, 0);
    if (descriptor >= 0) {
        const bool synced = SyncDescriptor(descriptor);
        if (!synced) {
            NoteSystemError(reason);
        }
        ::close(descriptor);
        return synced;
    }
    // A directory that may be written but not read (mode 0733) cannot be
    // opened; the file system that holds the entry is synced instead.
    const int file = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0);
    if (file < 0) {
        NoteSystemError(reason);
        return false;
    }
    const bool synced = ::syncfs(file) == 0;
    if (!synced) {
        NoteSystemError(reason);
    }
    ::close(file);
    return synced;
}

bool PlatformMoveFileOver(const std::string& from, const std::string& to, std::string& reason) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        NoteSystemError(reason);
        return false;
    }
    return true;
}

bool PlatformMoveFileToNewName(const std::string& from, const std::string& to,
                               std::string& reason) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        NoteSystemError(reason);
        return false;
    }
#endif
    // A file system that cannot rename without replacing: a second name,
    // which is made only where none is, then the first one taken away.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) {
        NoteSystemError(reason);
        return false;
    }
    // Nor hard links: a look, then the rename.
    struct stat found;
    if (::lstat(to.c_str(), &found) == 0) {
        reason = std::strerror(EEXIST);
        return false;
    }
    return PlatformMoveFileOver(from, to, reason);
}
