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

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "platform/file_descriptors_posix.h"
#include "platform/file_status.h"
#include "platform/process_env.h"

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

// The work files a SIGTERM or SIGINT removes: a slot is `used` only once its
// directory and name are whole, and the handler reads nothing else.
struct SignalSlot {
    volatile std::sig_atomic_t used;
    int directory;
    char name[4096];
};
SignalSlot signalSlots[8];
bool signalHandlersSet = false;

// The handler of SIGTERM and SIGINT: removes the work files in the table,
// then ends the process of `signal` by its default action, as it would have
// ended without the handler. Async-signal-safe: system calls alone.
extern "C" void RemoveWorkFilesAndEnd(int signal) {
    for (const SignalSlot& slot : signalSlots) {
        if (slot.used != 0) {
            ::unlinkat(slot.directory, slot.name, 0);
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, signal);
    ::sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    ::raise(signal);
}

// Sets RemoveWorkFilesAndEnd for SIGTERM and SIGINT where their action is
// the default: a signal the caller ignores (a run started in the background
// with SIGINT ignored) or handles stays so.
void SetSignalHandlers() {
    signalHandlersSet = true;
    for (const int signal : {SIGTERM, SIGINT}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
            old.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction handler {};
        handler.sa_handler = RemoveWorkFilesAndEnd;
        sigemptyset(&handler.sa_mask);
        sigaddset(&handler.sa_mask, SIGTERM);
        sigaddset(&handler.sa_mask, SIGINT);
        handler.sa_flags = SA_RESTART;
        ::sigaction(signal, &handler, nullptr);
    }
}

}  // namespace

void RemoveWorkFileOnSignal(int directory, const std::string& name) {
    if (!signalHandlersSet) {
        SetSignalHandlers();
    }
    if (name.size() >= sizeof signalSlots[0].name) {
        return;
    }
    for (SignalSlot& slot : signalSlots) {
        if (slot.used == 0) {
            slot.directory = directory;
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            // The handler may read the slot from here on: it must be whole.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            slot.used = 1;
            return;
        }
    }
}

void ForgetWorkFileOnSignalAt(int directory, const std::string& name) {
    for (SignalSlot& slot : signalSlots) {
        if (slot.used != 0 && slot.directory == directory && name == slot.name) {
            slot.used = 0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
    }
}

void ForgetWorkFileOnSignal(const std::string& path) {
    ForgetWorkFileOnSignalAt(AT_FDCWD, path);
}

// The signal's table names every named work file not moved or removed yet.
void PlatformRemoveWorkFilesWithoutMemory() {
    for (SignalSlot& slot : signalSlots) {
        if (slot.used != 0) {
            ::unlinkat(slot.directory, slot.name, 0);
            slot.used = 0;
        }
    }
}

namespace {

// Makes SIGTERM and SIGINT wait, so that a work file's name can be made and
// kept for removal (RemoveWorkFileOnSignal, which sets the handlers up) with
// no moment between. Returns the signal mask to put back with
// ReleaseRemovalSignals.
sigset_t HoldRemovalSignals() {
    sigset_t signals;
    sigset_t before;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    ::sigprocmask(SIG_BLOCK, &signals, &before);
    return before;
}

// Puts back the signal mask `before` that HoldRemovalSignals returned; a
// signal that waited is taken then.
void ReleaseRemovalSignals(const sigset_t& before) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Creates the file `name` in `directory` with `flags` and `bits`, kept for
// removal on a signal from the moment it exists: the two signals wait while
// it is made and kept, so that no moment is left in which one would leave it,
// nor one in which it would remove a file of that name that the create did
// not make. Returns the descriptor, or -1 with errno set.
int CreateKeptForSignal(int directory, const std::string& name, int flags, mode_t bits) {
    const sigset_t before = HoldRemovalSignals();
    int descriptor;
    do {
        descriptor = ::openat(directory, name.c_str(), flags, bits);
    } while (descriptor < 0 && errno == EINTR);
    const int error = errno;
    if (descriptor >= 0) {
        RemoveWorkFileOnSignal(directory, name);
    }
    ReleaseRemovalSignals(before);
    errno = error;
    return descriptor;
}

}  // namespace

namespace {

bool unnamedWorkFiles = true;

// The path through which the process's open `descriptor` is named again.
std::string ProcessFdPath(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

}  // namespace

void UseUnnamedWorkFiles(bool use) {
    unnamedWorkFiles = use;
}

int OpenUnnamedWorkFileAt(int directory, const std::string& target, const struct stat* like,
                          int flags, std::string& workName) {
#ifdef O_TMPFILE
    if (!unnamedWorkFiles) {
        return -1;
    }
    // The first name no file holds now, as OpenWorkFileAt would take.
    const auto process = static_cast<unsigned long>(::getpid());
    workName.clear();
    for (int attempt = 0; attempt < 1000 && workName.empty(); ++attempt) {
        const std::string name = WorkFileName(target, process, attempt);
        struct stat found;
        if (::fstatat(directory, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            workName = name;
        }
    }
    if (workName.empty()) {
        return -1;
    }
    const mode_t bits = like != nullptr ? (like->st_mode & 0777) : 0666;
    // O_TMPFILE takes O_WRONLY or O_RDWR; without O_EXCL the file may be
    // linked in later.
    int descriptor;
    do {
        descriptor = ::openat(directory, ".", (flags & O_ACCMODE) | O_TMPFILE | O_CLOEXEC, bits);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return -1;
    }
    // The file is named through /proc (linkat with AT_EMPTY_PATH asks for a
    // right few processes have): where /proc shows no such descriptor, it
    // could never be named.
    struct stat made;
    struct stat shown;
    if (::fstat(descriptor, &made) != 0 || ::stat(ProcessFdPath(descriptor).c_str(), &shown) != 0 ||
        made.st_dev != shown.st_dev || made.st_ino != shown.st_ino) {
        ::close(descriptor);
        return -1;
    }
    if (like != nullptr) {
        MakeLike(descriptor, *like);
    }
    return descriptor;
#else
    static_cast<void>(directory);
    static_cast<void>(target);
    static_cast<void>(like);
    static_cast<void>(flags);
    static_cast<void>(workName);
    return -1;
#endif
}

Status LinkInWorkFileAt(int directory, int descriptor, const std::string& workName) {
    // The two signals wait while the name is made and kept, as for a named
    // work file's create.
    const sigset_t before = HoldRemovalSignals();
    const std::string shown = ProcessFdPath(descriptor);
    int linked;
    do {
        linked = ::linkat(AT_FDCWD, shown.c_str(), directory, workName.c_str(), AT_SYMLINK_FOLLOW);
    } while (linked != 0 && errno == EINTR);
    const int error = errno;
    if (linked == 0) {
        RemoveWorkFileOnSignal(directory, workName);
    }
    ReleaseRemovalSignals(before);
    if (linked != 0) {
        errno = error;
        return SystemErrorStatus();
    }
    return OkStatus();
}

int OpenWorkFileAt(int directory, const std::string& target, const struct stat* like, int flags,
                   std::string& workName, std::string& reason) {
    const mode_t bits = like != nullptr ? (like->st_mode & 0777) : 0666;
    const auto process = static_cast<unsigned long>(::getpid());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = WorkFileName(target, process, attempt);
        // O_EXCL with O_NOFOLLOW: whatever is at the name, a symlink
        // included, makes the create fail rather than be followed. The bits
        // given here, less the umask, are never more open than the
        // original's, not even for a moment.
        const int descriptor = CreateKeptForSignal(
            directory, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, bits);
        if (descriptor >= 0) {
            if (like != nullptr) {
                MakeLike(descriptor, *like);
            }
            workName = name;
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

namespace {

// Creates a work file beside `target`, as OpenWorkFileAt does in the current
// directory, with the permission bits, owner and group of `likePath` as far
// as they can be given. Returns its descriptor and sets `workPath` to its
// name; returns -1 with `reason` set when none could be made.
int OpenNewWorkFile(const std::string& target, const std::string& likePath, int flags,
                    std::string& workPath, std::string& reason) {
    struct stat like;
    const bool hasLike = ::stat(likePath.c_str(), &like) == 0 && S_ISREG(like.st_mode);
    return OpenWorkFileAt(AT_FDCWD, target, hasLike ? &like : nullptr, flags, workPath, reason);
}

// Bytes copied between two starts of their writing to the disk (see
// StartWriteback).
constexpr std::size_t kWritebackPiece = 16 * 1024 * 1024;

// Asks the kernel to start writing the `length` bytes of `out` from `offset`
// on to the disk, without waiting. A copy is synced before it is called
// written; where the disk has been writing the first pieces while the later
// ones were copied, that sync waits for little more than the last piece
// instead of the whole file (a copy and sync of 200 MB on an ext4 disk took
// 0.26 to 0.28 s so, 0.32 to 0.38 s in one piece). Only a hint: an error here
// would be one of the writes, which the sync reports.
void StartWriteback(int out, off_t offset, std::size_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (::sync_file_range(out, offset, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) != 0) {
        // A hint the file system does not take costs only the overlap.
    }
#else
    static_cast<void>(out);
    static_cast<void>(offset);
    static_cast<void>(length);
#endif
}

// Copies `in` to `out` inside the kernel, as far as the kernel can, a piece
// at a time. Returns 1 when the copy is complete, 0 when it failed, and -1
// when the kernel cannot copy between these files and nothing was copied
// yet.
int CopyInKernel(int in, int out) {
    off_t copiedBytes = 0;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, kWritebackPiece, 0);
        if (copied > 0) {
            StartWriteback(out, copiedBytes, static_cast<std::size_t>(copied));
            copiedBytes += copied;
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
        return unsupported && copiedBytes == 0 ? -1 : 0;
    }
}

}  // namespace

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
    off_t written = 0;
    off_t unstarted = 0;  // where the bytes not handed to the disk yet start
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
        written += got;
        if (static_cast<std::size_t>(written - unstarted) >= kWritebackPiece) {
            StartWriteback(out, unstarted, static_cast<std::size_t>(written - unstarted));
            unstarted = written;
        }
    }
}

Status PlatformCreateWorkFile(const std::string& target, const std::string& likePath,
                              const char* mode, std::string& workPath, std::FILE*& file) {
    file = nullptr;
    const OpenFlags open = FlagsOfMode(mode);
    if (!open.valid || mode[0] != 'w') {
        return StatusOf(kStatusFailed, std::strerror(EINVAL));
    }
    std::string reason;
    const int descriptor =
        OpenNewWorkFile(target, likePath, open.flags & ~O_CREAT, workPath, reason);
    if (descriptor < 0) {
        return StatusOf(kStatusFailed, reason);
    }
    file = StreamOnDescriptor(descriptor, mode, reason);
    if (file == nullptr) {
        ::unlink(workPath.c_str());
        ForgetWorkFileOnSignal(workPath);
        workPath.clear();
        return StatusOf(kStatusFailed, reason);
    }
    return OkStatus();
}

std::string PlatformWorkFileTagSource() {
    // The namespace's inode tells one PID namespace from another on this
    // host; a system without them has one, which the host's name tells.
    std::string source = HostName();
    struct stat space;
    if (::stat("/proc/self/ns/pid", &space) == 0) {
        // Appended a piece at a time: GCC 12 takes a chain of + for an
        // overlapping copy in a hardened build and stops it.
        source += ':';
        source += std::to_string(static_cast<unsigned long long>(space.st_dev));
        source += ':';
        source += std::to_string(static_cast<unsigned long long>(space.st_ino));
    }
    return source;
}

namespace {

// Why the file `found` at a work-file name of `process` (`here` telling
// whether the name carries this host's tag) is not a leftover of this
// program's to remove; empty when it is one.
std::string WhyLeftAlone(const struct stat& found, unsigned long process, bool here) {
    if (!S_ISREG(found.st_mode)) {
        return kNotRegularFileText;
    }
    if (found.st_uid != ::geteuid()) {
        return "owned by another user";
    }
    // A process number read from another host's or namespace's name may be
    // that of any process here.
    if (!here) {
        return "made on another host or in another PID namespace";
    }
    const auto pid = static_cast<pid_t>(process);
    // A process of another user's answers EPERM: it runs, too.
    if (static_cast<unsigned long>(pid) != process || pid <= 0 || ::kill(pid, 0) == 0 ||
        errno != ESRCH) {
        return "its process is still running";
    }
    return "";
}

}  // namespace

int PlatformRemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left) {
    const std::size_t slash = target.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string spelled = slash == std::string::npos ? "" : directory;
    // What is looked at and what is removed are named in the one directory
    // held open, so that a directory link changed meanwhile changes nothing.
    const int held = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held < 0) {
        return 0;
    }
    const int listed = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        ::close(held);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        unsigned long process = 0;
        bool here = false;
        const std::string name = entry->d_name;
        struct stat found;
        if (!IsWorkFileNameOf(target, name, process, here) ||
            ::fstatat(held, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // This process's own work files are in use; they are no one's
        // leftovers to warn of.
        if (here && process == static_cast<unsigned long>(::getpid())) {
            continue;
        }
        const std::string why = WhyLeftAlone(found, process, here);
        if (!why.empty()) {
            left.push_back({spelled + name, why});
        } else if (::unlinkat(held, name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    ::closedir(listing);
    ::close(held);
    return removed;
}
