#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace {

// Opens `path`, trying again when a signal interrupts the call.
int OpenRetrying(const std::string& path, int flags, mode_t mode) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Sets `reason` to the system's wording of errno, right after the call that
// failed.
void NoteSystemError(std::string& reason) {
    reason = std::strerror(errno);
}

// The open(2) flags of a C `fopen` mode, and whether the mode empties the
// file. `valid` is false for a mode that is not one.
struct OpenFlags {
    int flags = 0;
    bool truncate = false;
    bool valid = false;
};

OpenFlags FlagsOfMode(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    const int access = update ? O_RDWR : O_WRONLY;
    switch (mode[0]) {
        case 'r':
            return {update ? O_RDWR : O_RDONLY, false, true};
        case 'w':
            return {access | O_CREAT, true, true};
        case 'a':
            return {access | O_CREAT | O_APPEND, false, true};
        default:
            return {};
    }
}

// Opens `path` with `flags` when it is a regular file, or a symlink to one;
// returns the descriptor, or -1 with `reason` set. A directory, device,
// FIFO or socket is refused: a look at the path first means such a file is
// usually not opened at all, and the open does not wait (O_NONBLOCK), so a
// FIFO put there in between opens at once and is refused by the look at what
// was opened. Nothing is emptied here; the caller does that once the file is
// known to be regular.
int OpenRegularFile(const std::string& path, int flags, std::string& reason) {
    struct stat found;
    if (::stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
        reason = kNotRegularFileText;
        return -1;
    }
    const int descriptor = OpenRetrying(path, flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (descriptor < 0) {
        NoteSystemError(reason);
        return -1;
    }
    struct stat opened;
    if (::fstat(descriptor, &opened) != 0) {
        NoteSystemError(reason);
        ::close(descriptor);
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        reason = kNotRegularFileText;
        return -1;
    }
    // A regular file never blocks; its reads and writes go on in the usual
    // mode.
    const int status = ::fcntl(descriptor, F_GETFL);
    if (status != -1) {
        ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK);
    }
    return descriptor;
}

// A stream with `mode` over `descriptor`, which it then owns; null with the
// `reason` set (and the descriptor closed) when none can be made.
std::FILE* StreamOnDescriptor(int descriptor, const char* mode, std::string& reason) {
    std::FILE* stream = ::fdopen(descriptor, mode);
    if (stream == nullptr) {
        NoteSystemError(reason);
        ::close(descriptor);
    }
    return stream;
}

// Gives the new work file `descriptor` the permission bits, owner and group
// of `like` (its stat) as far as the process may.
void MakeLike(int descriptor, const struct stat& like) {
    // The owner and group of the original where the process may set them
    // (root may set both, others perhaps the group); otherwise its own.
    if (::fchown(descriptor, like.st_uid, like.st_gid) != 0 &&
        ::fchown(descriptor, static_cast<uid_t>(-1), like.st_gid) != 0) {
        // Keeping the process's own owner and group is no failure.
    }
    // The umask may have taken bits away; the file that replaces the
    // original must carry exactly its bits.
    if (::fchmod(descriptor, like.st_mode & 0777) != 0) {
        // The bits stay as created, no more open than the original's.
    }
}

// Creates a work file beside `target` under a name no file has, for `flags`
// access, with the permission bits, owner and group of `likePath` as far as
// they can be given. Returns the descriptor, or -1 with `reason` set; sets
// `workPath` to the name made.
int CreateWorkFile(const std::string& target, const std::string& likePath, int flags,
                   std::string& workPath, std::string& reason) {
    struct stat like;
    const bool hasLike = ::stat(likePath.c_str(), &like) == 0 && S_ISREG(like.st_mode);
    const mode_t bits = hasLike ? (like.st_mode & 0777) : 0666;
    const auto process = static_cast<unsigned long>(::getpid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = WorkFileName(target, process, attempt);
        // O_EXCL with O_NOFOLLOW: whatever is at the name, a symlink
        // included, makes the create fail rather than be followed. The bits
        // given here, less the umask, are never more open than the
        // original's, not even for a moment.
        const int descriptor =
            OpenRetrying(name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, bits);
        if (descriptor >= 0) {
            if (hasLike) {
                MakeLike(descriptor, like);
            }
            workPath = name;
            return descriptor;
        }
        // A name some other file holds (left by an earlier process with this
        // number) is passed over, never removed.
        if (errno != EEXIST) {
            break;
        }
    }
    NoteSystemError(reason);
    return -1;
}

// Writes all of `size` bytes, going on after interruptions and short writes.
bool WriteAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies `in` to `out` inside the kernel, as far as the kernel can. Returns 1
// when the copy is complete, 0 when it failed, and -1 when the kernel cannot
// copy between these files and nothing was copied yet.
int CopyInKernel(int in, int out) {
    bool copiedAny = false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        if (copied == 0) {
            return 1;
        }
        if (errno == EINTR) {
            continue;
        }
        const bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                                 errno == EOPNOTSUPP || errno == EBADF;
        return unsupported && !copiedAny ? -1 : 0;
    }
}

// Copies the rest of `in` to `out`. Returns false on a read or write error.
bool CopyDescriptor(int in, int out) {
#ifdef FICLONE
    // A file system that shares blocks between files copies none at all.
    if (::ioctl(out, FICLONE, in) == 0) {
        return true;
    }
#endif
    const int inKernel = CopyInKernel(in, out);
    if (inKernel >= 0) {
        return inKernel == 1;
    }
    std::vector<char> block(1024 * 1024);
    for (;;) {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteAll(out, block.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

}  // namespace

bool PlatformStatFile(const std::string& path, PlatformFileStatus& status, std::string& reason) {
    status = PlatformFileStatus{};
    struct stat found;
    if (::stat(path.c_str(), &found) != 0) {
        // Nothing there, or a part of the path that is no directory: the file
        // system has answered that there is no such file.
        if (errno == ENOENT || errno == ENOTDIR) {
            return true;
        }
        NoteSystemError(reason);
        return false;
    }
    status.status.exists = true;
    status.status.regular = S_ISREG(found.st_mode);
    status.status.size = status.status.regular ? static_cast<long long>(found.st_size) : 0;
    status.identified = true;
    status.volume = static_cast<unsigned long long>(found.st_dev);
    status.index = static_cast<unsigned long long>(found.st_ino);
    return true;
}

std::FILE* PlatformOpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    const OpenFlags open = FlagsOfMode(mode);
    if (!open.valid) {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    const int descriptor = OpenRegularFile(path, open.flags, reason);
    if (descriptor < 0) {
        return nullptr;
    }
    if (open.truncate && ::ftruncate(descriptor, 0) != 0) {
        NoteSystemError(reason);
        ::close(descriptor);
        return nullptr;
    }
    return StreamOnDescriptor(descriptor, mode, reason);
}

std::FILE* PlatformCreateWorkFile(const std::string& target, const std::string& likePath,
                                  const char* mode, std::string& workPath, std::string& reason) {
    const OpenFlags open = FlagsOfMode(mode);
    if (!open.valid || mode[0] != 'w') {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    const int descriptor =
        CreateWorkFile(target, likePath, open.flags & ~O_CREAT, workPath, reason);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE* stream = StreamOnDescriptor(descriptor, mode, reason);
    if (stream == nullptr) {
        ::unlink(workPath.c_str());
        workPath.clear();
    }
    return stream;
}

int PlatformRemoveStaleWorkFiles(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        unsigned long process = 0;
        const std::string name = entry->d_name;
        if (!IsWorkFileNameOf(target, name, process)) {
            continue;
        }
        // A process that still runs may still be writing its work file.
        const auto pid = static_cast<pid_t>(process);
        if (static_cast<unsigned long>(pid) != process || pid <= 0 ||
            (::kill(pid, 0) == 0 || errno != ESRCH)) {
            continue;
        }
        const std::string path = slash == std::string::npos ? name : directory + name;
        struct stat found;
        if (::lstat(path.c_str(), &found) == 0 && S_ISREG(found.st_mode) &&
            ::unlink(path.c_str()) == 0) {
            JournalRemovedFile(path);
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

std::string PlatformWhyNoFileCanBeMadeAt(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat found;
    if (::stat(directory.c_str(), &found) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISDIR(found.st_mode)) {
        return std::strerror(ENOTDIR);
    }
    errno = 0;
    const long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (name.empty() || (longest > 0 && name.size() > static_cast<std::size_t>(longest))) {
        return std::strerror(name.empty() ? EISDIR : ENAMETOOLONG);
    }
    // The rights of the user the process runs as, not of whoever started it.
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return std::strerror(errno);
    }
    return "";
}

bool PlatformMayFollowForWriting(const std::string& path) {
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
        return true;
    }
    return entry.st_uid == ::geteuid() || entry.st_uid == 0;
}

namespace {

// Syncs the open `descriptor`, trying again after interruptions.
bool SyncDescriptor(int descriptor) {
    int synced;
    do {
        synced = ::fsync(descriptor);
    } while (synced != 0 && errno == EINTR);
    return synced == 0;
}

}  // namespace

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

std::string PlatformWriteFailure(std::FILE* file, int error) {
    if (error != 0) {
        return std::strerror(error);
    }
    // The library hands on a write the disk took only part of as a short
    // count; a full disk is the usual cause, and the blocks left tell.
    struct statvfs space;
    if (file != nullptr && ::fstatvfs(::fileno(file), &space) == 0) {
        const auto left = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
        if (left == 0) {
            return std::strerror(ENOSPC);
        }
    }
    return "short write";
}

bool PlatformSyncStream(std::FILE* file, std::string& reason) {
    errno = 0;
    if (std::fflush(file) != 0) {
        reason = PlatformWriteFailure(file, errno);
        return false;
    }
    if (!SyncDescriptor(::fileno(file))) {
        NoteSystemError(reason);
        return false;
    }
    return true;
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

std::string PlatformFullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}

std::string PlatformResolveTreatedPath(const std::string& path) {
    struct stat entry;
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
        return path;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// A caught signal interrupts the system call under way; that is no reason to
// give up a copy, so every call is tried again after an interruption (the
// library's own copy gives up instead).
bool PlatformCopyToWorkFile(const std::string& from, const std::string& target,
                            const std::string& likePath, std::string& workPath,
                            std::string& reason) {
    workPath.clear();
    const int in = OpenRegularFile(from, O_RDONLY, reason);
    if (in < 0) {
        return false;
    }
    const int out = CreateWorkFile(target, likePath, O_WRONLY, workPath, reason);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // A copy that stops with no error of its own is cut short by the disk.
    errno = 0;
    const bool copied = CopyDescriptor(in, out);
    if (!copied) {
        reason = errno != 0 ? std::strerror(errno) : "short write";
    }
    ::close(in);
    // A failed close of the target can mean its data never reached the disk.
    const bool closed = ::close(out) == 0;
    if (copied && !closed) {
        NoteSystemError(reason);
    }
    return copied && closed;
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

// Only system calls and buffers on the stack: nothing here may allocate.
bool PlatformAppendWithoutMemory(const char* path, const char* bytes, std::size_t size) {
    const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int descriptor = ::open(path, flags);
    const bool created = descriptor < 0 && errno == ENOENT;
    if (created) {
        descriptor = ::open(path, flags | O_CREAT, 0666);
    }
    if (descriptor < 0) {
        return false;
    }
    struct stat opened;
    bool written = ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
                   WriteAll(descriptor, bytes, size) && SyncDescriptor(descriptor);
    ::close(descriptor);
    // A log this append made needs its name on the disk too.
    char directory[4096] = ".";
    const char* slash = std::strrchr(path, '/');
    if (written && created && slash != nullptr) {
        const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (length >= sizeof directory) {
            return written;
        }
        std::memcpy(directory, path, length);
        directory[length] = '\0';
    }
    if (written && created) {
        const int folder = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            written = SyncDescriptor(folder);
            ::close(folder);
        }
    }
    return written;
}
