#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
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

void NoteSystemError() {
    NoteFileError(std::strerror(errno));
}

// Refuses what is not a regular file: notes the reason, and sets errno for
// callers that still read it.
void NoteNotRegular() {
    NoteFileError(kNotRegularFileText);
    errno = EINVAL;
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
// returns the descriptor, or -1 with the reason noted. A directory, device,
// FIFO or socket is refused: a look at the path first means such a file is
// usually not opened at all, and the open does not wait (O_NONBLOCK), so a
// FIFO put there in between opens at once and is refused by the look at what
// was opened. Nothing is emptied here; the caller does that once the file is
// known to be regular.
int OpenRegularFile(const std::string& path, int flags) {
    struct stat found;
    if (::stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
        NoteNotRegular();
        return -1;
    }
    const int descriptor = OpenRetrying(path, flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (descriptor < 0) {
        NoteSystemError();
        return -1;
    }
    struct stat opened;
    if (::fstat(descriptor, &opened) != 0) {
        NoteSystemError();
        ::close(descriptor);
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        NoteNotRegular();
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
// reason noted (and the descriptor closed) when none can be made.
std::FILE* StreamOnDescriptor(int descriptor, const char* mode) {
    std::FILE* stream = ::fdopen(descriptor, mode);
    if (stream == nullptr) {
        NoteSystemError();
        ::close(descriptor);
    }
    return stream;
}

// Creates `workPath` new and exclusive for `flags` access, after removing the
// entry at that name, with the permission bits, owner and group of
// `likePath` as far as they can be given. Returns the descriptor, or -1 with
// the reason noted.
int CreateWorkFile(const std::string& workPath, const std::string& likePath, int flags) {
    // A directory at the name is no old work file: it is not removed, and the
    // work file cannot be made.
    struct stat entry;
    if (::lstat(workPath.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
        NoteNotRegular();
        return -1;
    }
    if (::unlink(workPath.c_str()) != 0 && errno != ENOENT) {
        NoteSystemError();
        return -1;
    }
    struct stat like;
    const bool hasLike = ::stat(likePath.c_str(), &like) == 0 && S_ISREG(like.st_mode);
    const mode_t bits = hasLike ? (like.st_mode & 0777) : 0666;
    // O_EXCL with O_NOFOLLOW: whatever appeared at the name since the unlink,
    // a symlink included, makes the create fail rather than be followed. The
    // bits given here, less the umask, are never more open than the
    // original's, not even for a moment.
    const int descriptor =
        OpenRetrying(workPath, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, bits);
    if (descriptor < 0) {
        NoteSystemError();
        return -1;
    }
    if (hasLike) {
        // The owner and group of the original where the process may set them
        // (root may set both, others perhaps the group); otherwise its own.
        if (::fchown(descriptor, like.st_uid, like.st_gid) != 0 &&
            ::fchown(descriptor, static_cast<uid_t>(-1), like.st_gid) != 0) {
            // Keeping the process's own owner and group is no failure.
        }
        // The umask may have taken bits away; the file that replaces the
        // original must carry exactly its bits.
        if (::fchmod(descriptor, bits) != 0) {
            // The bits stay as created, no more open than the original's.
        }
    }
    return descriptor;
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

// An early copy under way: the first `size` bytes of the source, from `in`
// to `out`, copied by the helper thread when `threaded` (else already in
// line). `copied` and `error` are the copier's; they are read only after the
// thread has been joined.
struct CopyAheadJob {
    int in = -1;
    int out = -1;
    dev_t device = 0;  // the identity of the source and of the work file
    ino_t inode = 0;
    dev_t workDevice = 0;
    ino_t workInode = 0;
    off_t size = 0;
    bool threaded = false;
    pthread_t thread{};
    bool copied = false;
    int error = 0;
};

// Writes all `size` bytes of `data` at `at` in `out`, going on after
// interruptions and short writes. Returns false with errno set on failure.
bool WriteAllAt(int out, const char* data, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t written = ::pwrite(out, data, size, at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        at += written;
    }
    return true;
}

// Copies bytes [0, job.size) of `in` to the same place in `out` through a
// buffer, with explicit offsets from `at`. Returns 0, or the errno of the
// failure.
int CopyAheadThroughBuffer(const CopyAheadJob& job, off_t at) {
    constexpr std::size_t kBlock = 256 * 1024;
    char* buffer = static_cast<char*>(std::malloc(kBlock));
    if (buffer == nullptr) {
        return ENOMEM;
    }
    int error = 0;
    while (at < job.size && error == 0) {
        const std::size_t want = static_cast<std::size_t>(job.size - at);
        const ssize_t got = ::pread(job.in, buffer, want < kBlock ? want : kBlock, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A source shorter than it was told has changed under the copy.
            error = got == 0 ? EIO : errno;
        } else if (!WriteAllAt(job.out, buffer, static_cast<std::size_t>(got), at)) {
            error = errno != 0 ? errno : EIO;
        } else {
            at += got;
        }
    }
    std::free(buffer);
    return error;
}

// Copies bytes [0, job.size) of `in` to the same place in `out` with explicit
// offsets, so that neither descriptor's position moves: inside the kernel
// where it can, through a buffer where the kernel cannot copy between the
// two. Sets `copied`, or `error` to the errno of the failure.
void CopyAheadBytes(CopyAheadJob& job) {
    off_t inAt = 0;
    off_t outAt = 0;
    while (inAt < job.size) {
        const ssize_t moved = ::copy_file_range(job.in, &inAt, job.out, &outAt,
                                                static_cast<std::size_t>(job.size - inAt), 0);
        if (moved > 0) {
            continue;
        }
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        const bool unsupported =
            moved < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                          errno == EOPNOTSUPP || errno == EBADF);
        if (unsupported && inAt == 0) {
            job.error = CopyAheadThroughBuffer(job, 0);
        } else {
            job.error = moved == 0 ? EIO : errno;
        }
        job.copied = job.error == 0;
        return;
    }
    job.copied = true;
}

void* CopyAheadThread(void* job) {
    CopyAheadBytes(*static_cast<CopyAheadJob*>(job));
    return nullptr;
}

// Keeps the helper thread off the processor the calling thread runs on, when
// the process may run on others. A new thread often starts on its creator's
// processor, and the two then share it until the scheduler moves one: for a
// copy that lasts a few tens of milliseconds, that can be most of it.
void AvoidCallersProcessor(pthread_attr_t& attributes) {
#ifdef __linux__
    cpu_set_t allowed;
    const int current = ::sched_getcpu();
    if (current < 0 || current >= CPU_SETSIZE ||
        ::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2 ||
        !CPU_ISSET(current, &allowed)) {
        return;
    }
    CPU_CLR(current, &allowed);
    ::pthread_attr_setaffinity_np(&attributes, sizeof allowed, &allowed);
#else
    (void)attributes;
#endif
}

// Starts the helper thread on `job`, with every signal blocked in it so that
// signals still reach the program's own thread, as before there was a
// helper. Its stack is small: it only calls the kernel. Returns false when no
// thread could be had.
bool StartCopyThread(CopyAheadJob& job) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        return false;
    }
    ::pthread_attr_setstacksize(&attributes, 256 * 1024);
    AvoidCallersProcessor(attributes);
    sigset_t all;
    sigset_t old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const bool started = ::pthread_create(&job.thread, &attributes, CopyAheadThread, &job) == 0;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::pthread_attr_destroy(&attributes);
    return started;
}

void CloseCopyAheadJob(CopyAheadJob* job) {
    if (job->threaded) {
        ::pthread_join(job->thread, nullptr);
    }
    ::close(job->in);
    if (job->out >= 0) {
        ::close(job->out);
    }
    delete job;
}

}  // namespace

bool PlatformStatFile(const std::string& path, PlatformFileStatus& status) {
    status = PlatformFileStatus{};
    struct stat found;
    if (::stat(path.c_str(), &found) != 0) {
        // Nothing there, or a part of the path that is no directory: the file
        // system has answered that there is no such file.
        if (errno == ENOENT || errno == ENOTDIR) {
            return true;
        }
        NoteSystemError();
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

std::FILE* PlatformOpenFileStream(const std::string& path, const char* mode) {
    const OpenFlags open = FlagsOfMode(mode);
    if (!open.valid) {
        errno = EINVAL;
        NoteSystemError();
        return nullptr;
    }
    const int descriptor = OpenRegularFile(path, open.flags);
    if (descriptor < 0) {
        return nullptr;
    }
    if (open.truncate && ::ftruncate(descriptor, 0) != 0) {
        NoteSystemError();
        ::close(descriptor);
        return nullptr;
    }
    return StreamOnDescriptor(descriptor, mode);
}

std::FILE* PlatformCreateWorkFileStream(const std::string& workPath, const std::string& likePath,
                                        const char* mode) {
    const OpenFlags open = FlagsOfMode(mode);
    if (!open.valid || mode[0] != 'w') {
        errno = EINVAL;
        NoteSystemError();
        return nullptr;
    }
    const int descriptor = CreateWorkFile(workPath, likePath, open.flags & ~O_CREAT);
    return descriptor < 0 ? nullptr : StreamOnDescriptor(descriptor, mode);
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
bool PlatformCopyToWorkFile(const std::string& from, const std::string& workPath,
                            const std::string& likePath) {
    const int in = OpenRegularFile(from, O_RDONLY);
    if (in < 0) {
        return false;
    }
    const int out = CreateWorkFile(workPath, likePath, O_WRONLY);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const bool copied = CopyDescriptor(in, out);
    if (!copied) {
        NoteSystemError();
    }
    ::close(in);
    // A failed close of the target can mean its data never reached the disk.
    const bool closed = ::close(out) == 0;
    if (copied && !closed) {
        NoteSystemError();
    }
    return copied && closed;
}

bool PlatformMoveFileOver(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        NoteSystemError();
        return false;
    }
    return true;
}

void* PlatformStartCopyAhead(const std::string& from, const std::string& workPath,
                             const std::string& likePath) {
    const std::string reason = FileErrorText();
    CopyAheadJob* job = new (std::nothrow) CopyAheadJob;
    if (job == nullptr) {
        return nullptr;
    }
    struct stat source;
    struct stat work;
    job->in = OpenRegularFile(from, O_RDONLY);
    if (job->in < 0 || ::fstat(job->in, &source) != 0 ||
        (job->out = CreateWorkFile(workPath, likePath, O_WRONLY)) < 0 ||
        ::fstat(job->out, &work) != 0) {
        if (job->out >= 0) {
            ::close(job->out);
            ::unlink(workPath.c_str());
        }
        if (job->in >= 0) {
            ::close(job->in);
        }
        delete job;
        // Nothing failed that the caller asked for: the whole copy is made
        // at the finish, which reports its own reasons.
        NoteFileError(reason);
        return nullptr;
    }
    job->device = source.st_dev;
    job->inode = source.st_ino;
    job->workDevice = work.st_dev;
    job->workInode = work.st_ino;
    job->size = source.st_size;
    job->threaded = StartCopyThread(*job);
    if (!job->threaded) {
        CopyAheadBytes(*job);
    }
    return job;
}

bool PlatformFinishCopyAhead(void* handle, const std::string& from, const std::string& workPath,
                             bool keep) {
    CopyAheadJob* job = static_cast<CopyAheadJob*>(handle);
    if (job->threaded) {
        ::pthread_join(job->thread, nullptr);
        job->threaded = false;
    }
    if (!keep) {
        CloseCopyAheadJob(job);
        return true;
    }
    if (!job->copied) {
        errno = job->error;
        NoteSystemError();
        CloseCopyAheadJob(job);
        return false;
    }
    // The rest comes from the file at the name now, which must be the one
    // the copy began on and no shorter, into the work file still at its name.
    struct stat source;
    struct stat work;
    const int in = OpenRegularFile(from, O_RDONLY);
    if (in < 0) {
        CloseCopyAheadJob(job);
        return false;
    }
    const bool same = ::fstat(in, &source) == 0 && source.st_dev == job->device &&
                      source.st_ino == job->inode && source.st_size >= job->size &&
                      ::lstat(workPath.c_str(), &work) == 0 && work.st_dev == job->workDevice &&
                      work.st_ino == job->workInode;
    bool copied = false;
    if (!same) {
        NoteFileError("the file changed while it was copied");
    } else if (::lseek(in, job->size, SEEK_SET) != job->size ||
               ::lseek(job->out, job->size, SEEK_SET) != job->size ||
               !CopyDescriptor(in, job->out)) {
        NoteSystemError();
    } else {
        copied = true;
    }
    ::close(in);
    // A failed close of the work file can mean its data never reached the
    // disk.
    const bool closed = ::close(job->out) == 0;
    job->out = -1;
    if (copied && !closed) {
        NoteSystemError();
    }
    CloseCopyAheadJob(job);
    return copied && closed;
}
