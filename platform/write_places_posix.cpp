#include "platform/write_places.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/file_descriptors_posix.h"
#include "platform/file_status.h"

namespace {

// The most symlinks one resolve follows, as the kernel's own bound.
constexpr int kMostLinksFollowed = 40;

// The parts of `path` between its slashes, empty ones dropped.
std::deque<std::string> PartsOf(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// `directory` (a spelling, empty for the current directory) followed by
// `name`.
std::string Joined(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Opens the directory a walk starts from: the root for an absolute path,
// else the current directory. Returns -1, errno set, when it cannot.
int OpenStart(bool absolute) {
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    return ::open(absolute ? "/" : ".", flags);
}

// Looks at the part `name` of `directory` without following it: sets `found`
// to its status and returns a descriptor of it, to walk on from (a directory)
// or to read (a symlink, where the system opens links themselves). Returns
// -1, errno set, when it cannot be looked at; -2 when it was looked at but
// not opened (a link or a file, where links cannot be opened).
int OpenPart(int directory, const std::string& name, struct stat& found) {
#ifdef O_PATH
    // The link or file itself, with no right asked for and nothing opened:
    // what is looked at and what is read or walked on from are one object.
    int part;
    do {
        part = ::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (part < 0 && errno == EINTR);
    if (part >= 0 && ::fstat(part, &found) != 0) {
        ::close(part);
        return -1;
    }
    return part;
#else
    if (::fstatat(directory, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (!S_ISDIR(found.st_mode)) {
        return -2;
    }
    const int part =
        ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (part >= 0 && ::fstat(part, &found) != 0) {
        ::close(part);
        return -1;
    }
    return part;
#endif
}

// The text of the symlink `part` (a descriptor of the link, or -2 to read it
// by `name` in `directory`). Empty, errno set, when it cannot be read.
std::string LinkText(int part, int directory, const std::string& name) {
    std::vector<char> text(256);
    for (;;) {
        const ssize_t length =
            part >= 0 ? ::readlinkat(part, "", text.data(), text.size())
                      : ::readlinkat(directory, name.c_str(), text.data(), text.size());
        if (length < 0) {
            return "";
        }
        if (static_cast<std::size_t>(length) < text.size()) {
            return std::string(text.data(), static_cast<std::size_t>(length));
        }
        text.resize(text.size() * 2);
    }
}

// Whether a symlink owned by `owner` may be followed to write: the rule the
// system applies to links in shared directories, applied to every link.
bool MayFollowLinkOf(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

// A failed resolve: `directory` closed, `reason` the system's word for
// errno.
PlaceFault Unreachable(int directory, std::string& reason) {
    NoteSystemError(reason);
    if (directory >= 0) {
        ::close(directory);
    }
    return kPlaceUnreachable;
}

// The spelling of `place`'s directory: its target without the name.
std::string DirectorySpelling(const WritePlace& place) {
    return place.target.substr(0, place.target.size() - place.name.size());
}

// The name of `place`'s work file in its directory.
std::string WorkName(const WritePlace& place) {
    return place.workPath.substr(DirectorySpelling(place).size());
}

}  // namespace

// A walk a part at a time: the directory reached so far is held open, each
// part is looked at without being followed, and a symlink met is read
// through the very descriptor its owner was looked at on, its text then put
// in the place of that part. No part is ever named twice, so nothing another
// process changes can make the walk end elsewhere than what it judged.
PlaceFault PlatformResolvePlace(const std::string& path, WritePlace& place, std::string& reason) {
    std::deque<std::string> parts = PartsOf(path);
    const bool trailingSlash = path.back() == '/';
    int directory = OpenStart(path.front() == '/');
    if (directory < 0) {
        return Unreachable(directory, reason);
    }
    std::string spelled = path.front() == '/' ? "/" : "";
    int linksFollowed = 0;
    bool lastIsLink = false;
    std::string name = ".";
    struct stat found;
    bool exists = false;
    while (!parts.empty()) {
        name = parts.front();
        parts.pop_front();
        const bool last = parts.empty();
        if (name == "." && !last) {
            continue;
        }
        const int part = OpenPart(directory, name, found);
        if (part == -1) {
            if (errno == ENOENT && last && !trailingSlash) {
                break;
            }
            return Unreachable(directory, reason);
        }
        if (S_ISLNK(found.st_mode)) {
            if (!MayFollowLinkOf(found.st_uid)) {
                if (part >= 0) {
                    ::close(part);
                }
                ::close(directory);
                return kPlaceForeignLink;
            }
            const std::string text = ++linksFollowed > kMostLinksFollowed
                                         ? (errno = ELOOP, std::string())
                                         : LinkText(part, directory, name);
            if (text.empty() && errno == 0) {
                errno = ENOENT;
            }
            if (part >= 0) {
                const int saved = errno;
                ::close(part);
                errno = saved;
            }
            if (text.empty()) {
                return Unreachable(directory, reason);
            }
            lastIsLink = lastIsLink || last;
            const std::deque<std::string> spliced = PartsOf(text);
            parts.insert(parts.begin(), spliced.begin(), spliced.end());
            if (text.front() == '/') {
                ::close(directory);
                directory = OpenStart(true);
                if (directory < 0) {
                    return Unreachable(directory, reason);
                }
                // One character put in, not a text copied: GCC 12 takes the
                // copy of "/" into a text that may hold anything for an
                // overlap and stops a hardened build.
                spelled.assign(1, '/');
            }
            continue;
        }
        if (last) {
            if (part >= 0) {
                ::close(part);
            }
            if (trailingSlash && !S_ISDIR(found.st_mode)) {
                errno = ENOTDIR;
                return Unreachable(directory, reason);
            }
            exists = true;
            break;
        }
        if (!S_ISDIR(found.st_mode)) {
            if (part >= 0) {
                ::close(part);
            }
            errno = ENOTDIR;
            return Unreachable(directory, reason);
        }
        ::close(directory);
        directory = part;
        spelled = Joined(spelled, name);
    }
    if (parts.empty() && !exists && name == ".") {
        // The path names a directory itself ("/", "."): it is found, and is
        // no regular file.
        if (::fstat(directory, &found) == 0) {
            exists = true;
        }
    }
    if (!exists && lastIsLink) {
        ::close(directory);
        return kPlaceDanglingLink;
    }
    place.directory = directory;
    place.linked = lastIsLink;
    place.name = name;
    place.target = Joined(spelled, name);
    if (exists) {
        NoteFoundFile(found, place.found, place.identified, place.volume, place.index);
    }
    struct stat held;
    if (::fstat(directory, &held) == 0) {
        place.directoryIdentified = true;
        place.directoryVolume = static_cast<unsigned long long>(held.st_dev);
        place.directoryIndex = static_cast<unsigned long long>(held.st_ino);
    }
    return kPlaceResolved;
}

std::string PlatformWhyNoFileCanBeMadeIn(const WritePlace& place) {
    // The rights of the user the process runs as, not of whoever started it.
    if (::faccessat(place.directory, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return std::strerror(errno);
    }
    return "";
}

bool PlatformPlaceDirectoryIdentity(const WritePlace& place, unsigned long long& volume,
                                    unsigned long long& index) {
    volume = place.directoryVolume;
    index = place.directoryIndex;
    return place.directoryIdentified;
}

namespace {

// Makes the work file of `place` with the access of `flags`, like `likePath`
// (or, when that is empty, like the file at `place`): unnamed where the file
// system can make such a file (`place.unnamed`), so that a run killed at any
// moment before its commit leaves nothing; else under its name. Returns its
// descriptor, kept in `place.work` too, or -1 with `reason` set.
int OpenWorkFileIn(WritePlace& place, const std::string& likePath, int flags, std::string& reason) {
    struct stat like;
    bool hasLike = false;
    if (place.ownerOnly) {
        // Made like a file of the process's own with the owner's bits only,
        // so that its create already gives no one else a way in: a named
        // work file is open to a reader between its create and a later
        // chmod.
        like = {};
        like.st_mode = S_IFREG | S_IRUSR | S_IWUSR;
        like.st_uid = ::geteuid();
        like.st_gid = ::getegid();
        hasLike = true;
    } else {
        hasLike = (likePath.empty()
                       ? ::fstatat(place.directory, place.name.c_str(), &like, AT_SYMLINK_NOFOLLOW)
                       : ::stat(likePath.c_str(), &like)) == 0 &&
                  S_ISREG(like.st_mode);
    }
    std::string workName;
    int descriptor = OpenUnnamedWorkFileAt(place.directory, place.name, hasLike ? &like : nullptr,
                                           flags, workName);
    place.unnamed = descriptor >= 0;
    if (!place.unnamed) {
        descriptor = OpenWorkFileAt(place.directory, place.name, hasLike ? &like : nullptr, flags,
                                    workName, reason);
    }
    if (descriptor < 0) {
        return -1;
    }
    place.workPath = DirectorySpelling(place) + workName;
    place.work = descriptor;
    return descriptor;
}

}  // namespace

Status PlatformCreateWorkFileIn(WritePlace& place, const std::string& likePath, const char* mode,
                                std::FILE*& file) {
    file = nullptr;
    const OpenFlags open = FlagsOfMode(mode);
    if (!open.valid || mode[0] != 'w') {
        return StatusOf(kStatusFailed, std::strerror(EINVAL));
    }
    std::string reason;
    const int descriptor = OpenWorkFileIn(place, likePath, open.flags & ~O_CREAT, reason);
    if (descriptor < 0) {
        return StatusOf(kStatusFailed, reason);
    }
    // The stream is the writer's, to close; `place` keeps a descriptor of its
    // own for the sync before the move.
    const int writer = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    file =
        writer < 0 ? (NoteSystemError(reason), nullptr) : StreamOnDescriptor(writer, mode, reason);
    if (file == nullptr) {
        PlatformRemoveWorkFileIn(place);
        ::close(place.work);
        place.work = -1;
        place.workPath.clear();
        return StatusOf(kStatusFailed, reason);
    }
    return OkStatus();
}

// A caught signal interrupts the system call under way; that is no reason to
// give up a copy, so every call is tried again after an interruption.
Status PlatformCopyToWorkFileIn(const std::string& from, WritePlace& place) {
    std::string reason;
    const int in = OpenRegularFile(from, O_RDONLY, reason);
    if (in < 0) {
        return StatusOf(kStatusFailed, reason);
    }
    const int out = OpenWorkFileIn(place, "", O_WRONLY, reason);
    if (out < 0) {
        ::close(in);
        return StatusOf(kStatusFailed, reason);
    }
    // A copy that stops with no error of its own is cut short by the disk.
    errno = 0;
    Status copied =
        CopyDescriptor(in, out)
            ? OkStatus()
            : StatusOf(kStatusFailed, errno != 0 ? std::strerror(errno) : "short write");
    ::close(in);
    return copied;
}

Status PlatformSyncWorkFile(const WritePlace& place) {
    if (!SyncDescriptor(place.work)) {
        return SystemErrorStatus();
    }
    return OkStatus();
}

namespace {

// PlatformMoveWorkFileIn's move, the work file's name still kept for a
// signal's removal.
Status MoveWorkFileIn(const WritePlace& place, bool replace) {
    const std::string work = WorkName(place);
    const int directory = place.directory;
    const char* name = place.name.c_str();
    if (replace) {
        if (::renameat(directory, work.c_str(), directory, name) != 0) {
            return SystemErrorStatus();
        }
        return OkStatus();
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(directory, work.c_str(), directory, name, RENAME_NOREPLACE) == 0) {
        return OkStatus();
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return SystemErrorStatus();
    }
#endif
    // A file system that cannot rename without replacing: a second name,
    // which is made only where none is, then the first one taken away.
    if (::linkat(directory, work.c_str(), directory, name, 0) == 0) {
        ::unlinkat(directory, work.c_str(), 0);
        return OkStatus();
    }
    if (errno == EEXIST) {
        return SystemErrorStatus();
    }
    // Nor hard links: a look, then the rename.
    struct stat found;
    if (::fstatat(directory, name, &found, AT_SYMLINK_NOFOLLOW) == 0) {
        return StatusOf(kStatusFailed, std::strerror(EEXIST));
    }
    if (::renameat(directory, work.c_str(), directory, name) != 0) {
        return SystemErrorStatus();
    }
    return OkStatus();
}

}  // namespace

// An unnamed work file is given its name first, whole and synced, and moved
// at once. The name is forgotten for a signal's removal only once the move
// is made, so that no moment is left in which a signal would leave the work
// file; a removal after the move finds no file at that name.
Status PlatformMoveWorkFileIn(WritePlace& place, bool replace) {
    if (place.unnamed) {
        Status linked = LinkInWorkFileAt(place.directory, place.work, WorkName(place));
        if (!IsOk(linked)) {
            return linked;
        }
        place.unnamed = false;
    }
    Status moved = MoveWorkFileIn(place, replace);
    if (IsOk(moved)) {
        ForgetWorkFileOnSignalAt(place.directory, WorkName(place));
    }
    return moved;
}

Status PlatformSyncPlaceDirectory(const WritePlace& place) {
    const int directory = ::openat(place.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        Status synced = SyncDescriptor(directory) ? OkStatus() : SystemErrorStatus();
        ::close(directory);
        return synced;
    }
    // A directory that may be written but not read (mode 0733) cannot be
    // opened; the file system that holds the entry is synced instead.
    if (place.work < 0 || ::syncfs(place.work) != 0) {
        return SystemErrorStatus();
    }
    return OkStatus();
}

bool PlatformRemoveWorkFileIn(const WritePlace& place) {
    // An unnamed one goes with its last descriptor.
    if (place.unnamed) {
        return true;
    }
    const std::string work = WorkName(place);
    const bool removed = ::unlinkat(place.directory, work.c_str(), 0) == 0;
    ForgetWorkFileOnSignalAt(place.directory, work);
    return removed;
}

Status PlatformRemovePlacedFile(const WritePlace& place, bool& removed) {
    removed = false;
    struct stat found;
    if (::fstatat(place.directory, place.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return OkStatus();
        }
        return SystemErrorStatus();
    }
    if (!S_ISREG(found.st_mode)) {
        return StatusOf(kStatusFailed, kNotRegularFileText);
    }
    if (::unlinkat(place.directory, place.name.c_str(), 0) != 0 && errno != ENOENT) {
        return SystemErrorStatus();
    }
    removed = true;
    return OkStatus();
}

void PlatformForgetWorkFile(WritePlace& place) {
    if (place.work >= 0) {
        ::close(place.work);
    }
    place.work = -1;
}

void PlatformReleasePlace(WritePlace& place) {
    PlatformForgetWorkFile(place);
    if (place.directory >= 0) {
        ::close(place.directory);
    }
    place.directory = -1;
}

namespace {

// Bytes written between two starts of their writing to the disk, as a whole
// copy starts them (work_files_posix.cpp).
constexpr off_t kWritebackPiece = 16 * 1024 * 1024;

// Asks the kernel to start writing to the disk, without waiting, the pieces
// of `out` that the bytes from `before` to `after` just written complete, so
// that the sync before the move waits for little more than the last piece.
// Only a hint: an error here would be one of the writes, which the sync
// reports.
void StartWritebackOfPieces(int out, off_t before, off_t after) {
#ifdef SYNC_FILE_RANGE_WRITE
    const off_t start = before / kWritebackPiece * kWritebackPiece;
    const off_t end = after / kWritebackPiece * kWritebackPiece;
    if (end > start && ::sync_file_range(out, start, end - start, SYNC_FILE_RANGE_WRITE) != 0) {
        // A hint the file system does not take costs only the overlap.
    }
#else
    static_cast<void>(out);
    static_cast<void>(before);
    static_cast<void>(after);
#endif
}

// Writes `size` bytes at the end of what `out` holds, with the writeback
// hint; fails when any could not be written.
Status AppendToWork(int out, const char* data, std::size_t size) {
    const off_t before = ::lseek(out, 0, SEEK_CUR);
    // A write that stops with no error of its own is cut short by the disk.
    errno = 0;
    if (!WriteAll(out, data, size)) {
        return StatusOf(kStatusFailed, errno != 0 ? std::strerror(errno) : "short write");
    }
    if (before >= 0) {
        StartWritebackOfPieces(out, before, before + static_cast<off_t>(size));
    }
    return OkStatus();
}

// Copies the bytes of `in` from `offset` to its end to the end of `out`:
// inside the kernel where it can, else through a buffer.
Status CopyTail(int in, off_t offset, int out) {
    off_t at = offset;
    bool copiedAny = false;
    for (;;) {
        const off_t before = ::lseek(out, 0, SEEK_CUR);
        const ssize_t copied =
            ::copy_file_range(in, &at, out, nullptr, static_cast<std::size_t>(kWritebackPiece), 0);
        if (copied > 0) {
            copiedAny = true;
            StartWritebackOfPieces(out, before, before + copied);
            continue;
        }
        if (copied == 0) {
            return OkStatus();
        }
        if (errno == EINTR) {
            continue;
        }
        const bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                                 errno == EOPNOTSUPP || errno == EBADF;
        if (!unsupported || copiedAny) {
            return SystemErrorStatus();
        }
        break;
    }
    std::vector<char> block(1024 * 1024);
    for (;;) {
        const ssize_t got = ::pread(in, block.data(), block.size(), at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return SystemErrorStatus();
        }
        if (got == 0) {
            return OkStatus();
        }
        Status appended = AppendToWork(out, block.data(), static_cast<std::size_t>(got));
        if (!IsOk(appended)) {
            return appended;
        }
        at += got;
    }
}

}  // namespace

Status PlatformWriteToWorkFileIn(WritePlace& place, const char* data, std::size_t size) {
    if (place.work < 0) {
        return StatusOf(kStatusFailed, std::strerror(EBADF));
    }
    return AppendToWork(place.work, data, size);
}

Status PlatformCopyTailToWorkFileIn(const std::string& from, const FileIdentity& expected,
                                    long long offset, WritePlace& place, bool& changed) {
    changed = false;
    if (place.work < 0) {
        return StatusOf(kStatusFailed, std::strerror(EBADF));
    }
    std::string reason;
    const int in = OpenRegularFile(from, O_RDONLY, reason);
    if (in < 0) {
        return StatusOf(kStatusFailed, reason);
    }
    // The file is judged as it is open here, so that no file put at its
    // name after the look is copied from.
    struct stat found;
    Status copied;
    if (::fstat(in, &found) != 0) {
        copied = SystemErrorStatus();
    } else if (!IsSameIdentity(expected,
                               FileIdentity{true, static_cast<unsigned long long>(found.st_dev),
                                            static_cast<unsigned long long>(found.st_ino)}) ||
               found.st_size < offset) {
        changed = true;
        copied = StatusOf(kStatusFailed, "the file changed while it was read");
    } else {
        copied = CopyTail(in, static_cast<off_t>(offset), place.work);
    }
    ::close(in);
    return copied;
}

bool PlatformCloneIntoWorkFileIn(const std::string& from, WritePlace& place) {
#ifdef FICLONE
    std::string unasked;
    const int in = place.work < 0 ? -1 : OpenRegularFile(from, O_RDONLY, unasked);
    if (in < 0) {
        return false;
    }
    const bool cloned = ::ioctl(place.work, FICLONE, in) == 0;
    ::close(in);
    return cloned;
#else
    static_cast<void>(from);
    static_cast<void>(place);
    return false;
#endif
}
