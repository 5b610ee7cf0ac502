#include "platform/work_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_descriptors_posix.h"
#include "platform/file_fault.h"

namespace {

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

// Creates a work file beside `target`, exclusively, under the first name of
// WorkFileName's that no file holds, opened with the access of `flags`, with
// the permission bits, owner and group of `likePath` as far as they can be
// given. Returns its descriptor and sets `workPath` to its name; returns -1
// with `reason` set when none could be made.
int OpenNewWorkFile(const std::string& target, const std::string& likePath, int flags,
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

std::FILE* PlatformCreateWorkFile(const std::string& target, const std::string& likePath,
                                  const char* mode, std::string& workPath, std::string& reason) {
    const OpenFlags open = FlagsOfMode(mode);
    if (!open.valid || mode[0] != 'w') {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    const int descriptor =
        OpenNewWorkFile(target, likePath, open.flags & ~O_CREAT, workPath, reason);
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
    const int out = OpenNewWorkFile(target, likePath, O_WRONLY, workPath, reason);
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
