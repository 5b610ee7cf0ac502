#include "platform/file_ops.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_fault.h"
#include "platform/file_moves.h"
#include "platform/file_status.h"
#include "platform/file_streams.h"
#include "platform/memory_files.h"
#include "platform/process_env.h"
#include "platform/work_files.h"
#include "platform/write_places.h"

namespace {

// The platform calls that change what is stored, each recorded in the
// journal when it succeeds; results as the platform call's.

// PlatformSyncFile.
bool SyncFileJournaled(const std::string& path, std::string& reason) {
    const bool synced = PlatformSyncFile(path, reason);
    if (synced && JournalArmed()) {
        RecordInJournal(kJournalSyncData, path);
    }
    return synced;
}

// A platform move: PlatformMoveFileOver or PlatformMoveFileToNewName.
using PlatformMove = bool (*)(const std::string& from, const std::string& to, std::string& reason);

// `move`.
bool MoveFileJournaled(const std::string& from, const std::string& to, PlatformMove move,
                       std::string& reason) {
    const bool moved = move(from, to, reason);
    if (moved && JournalArmed()) {
        RecordInJournal(kJournalRename, from, to);
    }
    return moved;
}

// PlatformSyncDirectoryEntry.
bool SyncDirectoryEntryJournaled(const std::string& path, std::string& reason) {
    const bool synced = PlatformSyncDirectoryEntry(path, reason);
    if (synced && JournalArmed()) {
        RecordInJournal(kJournalSyncDirectory, path);
    }
    return synced;
}

// Moves `from` to `to` by `move`: `from`'s data synced before, the new entry
// after, each step journaled. Once the move is made it answers true: a failed
// sync of the entry leaves it to the system's own schedule, which is no
// reason to undo the move. `reason` set when it answers false.
bool MoveSynced(const std::string& from, const std::string& to, PlatformMove move,
                std::string& reason) {
    if (!SyncFileJournaled(from, reason) || !MoveFileJournaled(from, to, move, reason)) {
        return false;
    }
    ForgetWorkFileOnSignal(from);
    std::string tolerated;
    SyncDirectoryEntryJournaled(to, tolerated);
    return true;
}

// std::remove, answering whether it removed `path`; `reason` set when not.
bool RemoveJournaled(const std::string& path, std::string& reason) {
    const bool removed = std::remove(path.c_str()) == 0;
    if (!removed) {
        reason = std::strerror(errno);
    } else {
        ForgetWorkFileOnSignal(path);
    }
    if (removed && JournalArmed()) {
        RecordInJournal(kJournalRemove, path);
    }
    return removed;
}

// Moves the finished work file over `target`, or removes it when the copy is
// not `done` or the move fails, `reason` keeping the reason of the failure.
bool MoveWorkFileOver(bool done, const std::string& work, const std::string& target,
                      std::string& reason) {
    if (done && MoveSynced(work, target, PlatformMoveFileOver, reason)) {
        return true;
    }
    if (!work.empty()) {
        std::string ignored;
        RemoveJournaled(work, ignored);
    }
    return false;
}

// PlatformStatFile, or the answer of the files in memory while they are
// served.
bool StatPlatformFile(const std::string& path, PlatformFileStatus& status, std::string& reason) {
    if (MemoryFilesServed()) {
        MemoryStatFile(path, status);
        return true;
    }
    return PlatformStatFile(path, status, reason);
}

// The identity of what `status` tells of.
FileIdentity IdentityOf(const PlatformFileStatus& status) {
    return FileIdentity{status.identified, status.volume, status.index};
}

}  // namespace

bool StatFile(const std::string& path, FileStatus& status, std::string& reason) {
    PlatformFileStatus found;
    const bool told = StatPlatformFile(path, found, reason);
    status = told ? found.status : FileStatus{};
    return told;
}

std::FILE* OpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    if (FaultHere(kOpenOperation, reason)) {
        return nullptr;
    }
    if (MemoryFilesServed()) {
        return MemoryOpenFileStream(path, mode, reason);
    }
    if (!JournalArmed()) {
        return PlatformOpenFileStream(path, mode, reason);
    }
    const long long sizeBefore = JournalSizeOf(path);
    std::FILE* file = PlatformOpenFileStream(path, mode, reason);
    JournalOpened(file, path, mode, sizeBefore);
    return file;
}

std::FILE* CreateWorkFileBeside(const std::string& target, const std::string& likePath,
                                const char* mode, std::string& workPath, std::string& reason) {
    workPath.clear();
    if (FaultHere(kOpenOperation, reason)) {
        return nullptr;
    }
    if (MemoryFilesServed()) {
        return MemoryCreateWorkFile(target, mode, workPath, reason);
    }
    std::FILE* file = PlatformCreateWorkFile(target, likePath, mode, workPath, reason);
    if (JournalArmed()) {
        JournalOpened(file, workPath, mode, -1);
    }
    return file;
}

namespace {

// Where the last part of `path` starts, after its last directory separator
// (either kind, as both work on Windows).
std::size_t NameStartOf(const std::string& path) {
    const std::size_t last = path.find_last_of(DirectorySeparator() == '\\' ? "\\/:" : "/");
    return last == std::string::npos ? 0 : last + 1;
}

// The place of a file in memory: its name, as there are no directories.
void ResolveInMemory(const std::string& path, WritePlace& place) {
    place.target = path;
    place.name = path;
    PlatformFileStatus found;
    MemoryStatFile(path, found);
    place.found = found.status;
    place.identified = found.identified;
    place.volume = found.volume;
    place.index = found.index;
}

}  // namespace

PlaceFault ResolveWritePlace(const std::string& path, WritePlace& place, std::string& reason) {
    ReleaseWritePlace(place);
    if (path.empty()) {
        reason = std::strerror(ENOENT);
        return kPlaceUnreachable;
    }
    if (MemoryFilesServed()) {
        ResolveInMemory(path, place);
        place.path = path;
        return kPlaceResolved;
    }
    const PlaceFault fault = PlatformResolvePlace(path, place, reason);
    place.path = path;
    if (fault != kPlaceResolved) {
        ReleaseWritePlace(place);
    }
    return fault;
}

std::string WhyNoFileCanBeMadeIn(const WritePlace& place) {
    // Memory has room for a file at any name.
    return MemoryFilesServed() ? std::string() : PlatformWhyNoFileCanBeMadeIn(place);
}

bool PlaceIsFileOrItsPlace(const WritePlace& place, const std::string& path) {
    if (path.empty()) {
        return false;
    }
    PlatformFileStatus other;
    std::string unasked;
    if (!StatPlatformFile(path, other, unasked)) {
        return false;
    }
    if (other.status.exists) {
        return IsSameIdentity(PlaceIdentity(place), IdentityOf(other));
    }
    // Nothing at `path` yet: a file made at `place` would be it when it has
    // its name in its directory.
    const std::string resolved = ResolveTreatedPath(path);
    if (MemoryFilesServed()) {
        return MemoryFileKey(resolved) == MemoryFileKey(place.target);
    }
    const std::size_t start = NameStartOf(resolved);
    if (resolved.substr(start) != place.name) {
        return false;
    }
    PlatformFileStatus directory;
    FileIdentity held;
    held.known = PlatformPlaceDirectoryIdentity(place, held.volume, held.index);
    return StatPlatformFile(start == 0 ? std::string(".") : resolved.substr(0, start), directory,
                            unasked) &&
           IsSameIdentity(held, IdentityOf(directory));
}

std::FILE* PrepareWorkFile(WritePlace& place, const std::string& likePath, const char* mode,
                           std::string& reason) {
    AbandonWorkFile(place);
    if (FaultHere(kOpenOperation, reason)) {
        return nullptr;
    }
    if (MemoryFilesServed()) {
        return MemoryCreateWorkFile(place.target, mode, place.workPath, reason);
    }
    std::FILE* file = PlatformCreateWorkFileIn(place, likePath, mode, reason);
    if (JournalArmed() && file != nullptr) {
        JournalOpened(file, place.workPath, mode, -1);
    }
    return file;
}

bool CopyIntoWorkFile(const std::string& from, WritePlace& place, std::string& reason) {
    AbandonWorkFile(place);
    if (FaultHere(kCopyOperation, reason)) {
        return false;
    }
    if (MemoryFilesServed()) {
        std::string bytes;
        std::FILE* work = GetMemoryFile(from, bytes)
                              ? MemoryCreateWorkFile(place.target, "wb", place.workPath, reason)
                              : (reason = std::strerror(ENOENT), nullptr);
        if (work == nullptr) {
            return false;
        }
        std::fclose(work);
        PutMemoryFile(place.workPath, bytes);
        return true;
    }
    const bool copied = PlatformCopyToWorkFileIn(from, place, reason);
    if (JournalArmed() && !place.workPath.empty()) {
        RecordInJournal(kJournalCreate, place.workPath);
        RecordInJournal(kJournalCopy, place.workPath).bytes = JournalContentOf(place.workPath);
    }
    if (!copied) {
        AbandonWorkFile(place);
    }
    return copied;
}

bool CommitWorkFile(WritePlace& place, bool replace, std::string& reason) {
    if (FaultHere(kMoveOperation, reason)) {
        AbandonWorkFile(place);
        return false;
    }
    if (MemoryFilesServed()) {
        const bool moved = MemoryMoveFile(place.workPath, place.target, replace, reason);
        if (moved) {
            place.workPath.clear();
        }
        AbandonWorkFile(place);
        return moved;
    }
    if (!PlatformSyncWorkFile(place, reason)) {
        AbandonWorkFile(place);
        return false;
    }
    if (JournalArmed()) {
        RecordInJournal(kJournalSyncData, place.workPath);
    }
    if (!PlatformMoveWorkFileIn(place, replace, reason)) {
        AbandonWorkFile(place);
        return false;
    }
    if (JournalArmed()) {
        RecordInJournal(kJournalRename, place.workPath, place.target);
    }
    place.workPath.clear();
    // Once the move is made it stands: a failed sync of the entry leaves it
    // to the system's own schedule, which is no reason to undo it.
    std::string tolerated;
    if (PlatformSyncPlaceDirectory(place, tolerated) && JournalArmed()) {
        RecordInJournal(kJournalSyncDirectory, place.target);
    }
    PlatformForgetWorkFile(place);
    return true;
}

void AbandonWorkFile(WritePlace& place) {
    if (!place.workPath.empty()) {
        if (MemoryFilesServed()) {
            std::string ignored;
            MemoryRemoveFileIfPresent(place.workPath, ignored);
        } else if (PlatformRemoveWorkFileIn(place)) {
            JournalRemovedFile(place.workPath);
        }
        place.workPath.clear();
    }
    if (!MemoryFilesServed()) {
        PlatformForgetWorkFile(place);
    }
}

bool RemovePlacedFile(WritePlace& place, std::string& reason) {
    if (FaultHere(kRemoveOperation, reason)) {
        return false;
    }
    if (MemoryFilesServed()) {
        return MemoryRemoveFileIfPresent(place.target, reason);
    }
    bool removed = false;
    if (!PlatformRemovePlacedFile(place, removed, reason)) {
        return false;
    }
    if (removed && JournalArmed()) {
        RecordInJournal(kJournalRemove, place.target);
    }
    return true;
}

void ReleaseWritePlace(WritePlace& place) {
    AbandonWorkFile(place);
    if (!MemoryFilesServed()) {
        PlatformReleasePlace(place);
    }
    place = WritePlace{};
}

int RemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left) {
    if (MemoryFilesServed()) {
        return MemoryRemoveStaleWorkFiles(target, left);
    }
    return PlatformRemoveStaleWorkFiles(target, left);
}

bool CloseFileStream(std::FILE* file, std::string& reason) {
    if (file == nullptr) {
        return true;
    }
    ForgetStream(file);
    // A full disk often shows first when the buffer is flushed here; a flush
    // the disk cut short may set no error at all.
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (!closed) {
        reason = PlatformWriteFailure(nullptr, errno);
    }
    // The stream is closed even when the close is made to fail, so that a
    // failing close never leaks a handle.
    return !FaultHere(kCloseOperation, reason) && closed;
}

std::size_t ReadStreamBytes(std::FILE* file, void* data, std::size_t size, std::string& reason) {
    if (FaultHere(kReadOperation, reason)) {
        NoteFaultedRead(file);
        return 0;
    }
    errno = 0;
    const std::size_t got = std::fread(data, 1, size, file);
    if (got < size && std::ferror(file) != 0) {
        reason = errno != 0 ? std::strerror(errno) : std::strerror(EIO);
    }
    return got;
}

bool StreamHasError(std::FILE* file) {
    return std::ferror(file) != 0 || FaultFailedRead(file);
}

bool RewindFileStream(std::FILE* file, std::string& reason) {
    errno = 0;
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        reason = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    std::clearerr(file);
    return true;
}

bool WriteStreamBytes(std::FILE* file, const void* data, std::size_t size, std::string& reason) {
    if (FaultHere(kWriteOperation, reason)) {
        if (FaultWritesHalf() && size > 1) {
            const std::size_t written = std::fwrite(data, 1, size / 2, file);
            if (JournalArmed()) {
                JournalWritten(file, data, written);
            }
        }
        return false;
    }
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, size, file);
    const int error = errno;
    if (JournalArmed()) {
        JournalWritten(file, data, written);
    }
    if (written != size) {
        reason = PlatformWriteFailure(file, error);
        return false;
    }
    return true;
}

bool CopyFileOver(const std::string& from, const std::string& to, std::string& reason) {
    if (FaultHere(kCopyOperation, reason)) {
        return false;
    }
    if (MemoryFilesServed()) {
        return MemoryCopyFileOver(from, to, reason);
    }
    if (to.empty()) {
        reason = std::strerror(ENOENT);
        return false;
    }
    const std::string target = ResolveTreatedPath(to);
    FileStatus status;
    std::string unasked;
    if (StatFile(target, status, unasked) && status.exists && !status.regular) {
        reason = kNotRegularFileText;
        return false;
    }
    // Copying a file over itself would empty it before it is read.
    if (IsSameFile(from, target)) {
        return true;
    }
    std::string work;
    const bool copied = PlatformCopyToWorkFile(from, target, target, work, reason);
    if (JournalArmed() && !work.empty()) {
        RecordInJournal(kJournalCreate, work);
        RecordInJournal(kJournalCopy, work).bytes = JournalContentOf(work);
    }
    return MoveWorkFileOver(copied, work, target, reason);
}

namespace {

// The two moves of file_ops.h, `replace` telling which: behind the seams, the
// synced move the platform half `move` makes.
bool MoveBehindSeams(const std::string& from, const std::string& to, bool replace,
                     PlatformMove move, std::string& reason) {
    if (FaultHere(kMoveOperation, reason)) {
        return false;
    }
    if (MemoryFilesServed()) {
        return MemoryMoveFile(from, to, replace, reason);
    }
    return MoveSynced(from, to, move, reason);
}

}  // namespace

bool MoveFileOver(const std::string& from, const std::string& to, std::string& reason) {
    return MoveBehindSeams(from, to, true, PlatformMoveFileOver, reason);
}

bool MoveFileToNewName(const std::string& from, const std::string& to, std::string& reason) {
    return MoveBehindSeams(from, to, false, PlatformMoveFileToNewName, reason);
}

bool SyncFileStream(std::FILE* file, std::string& reason) {
    if (FaultHere(kSyncOperation, reason)) {
        return false;
    }
    // A file in memory is as stable as it gets once its buffer is written.
    if (MemoryFilesServed()) {
        errno = 0;
        if (std::fflush(file) != 0) {
            reason = PlatformWriteFailure(file, errno);
            return false;
        }
        return true;
    }
    if (!PlatformSyncStream(file, reason)) {
        return false;
    }
    if (JournalArmed()) {
        RecordInJournal(kJournalSyncData, JournalStreamPath(file));
    }
    return true;
}

bool SyncDirectoryEntry(const std::string& path, std::string& reason) {
    return !FaultHere(kSyncOperation, reason) &&
           (MemoryFilesServed() || SyncDirectoryEntryJournaled(path, reason));
}

bool RemoveFileIfPresent(const std::string& path, std::string& reason) {
    if (FaultHere(kRemoveOperation, reason)) {
        return false;
    }
    if (MemoryFilesServed()) {
        return MemoryRemoveFileIfPresent(path, reason);
    }
    std::string removeFailure;
    if (RemoveJournaled(path, removeFailure)) {
        return true;
    }
    // Nothing there to remove is no failure.
    if (!FileExists(path)) {
        return true;
    }
    reason = removeFailure;
    return false;
}

bool AppendWithoutMemory(const char* path, const char* bytes, std::size_t size) {
    // The files in memory allocate; a test that serves them does not run out.
    if (MemoryFilesServed()) {
        return MemoryAppend(path, bytes, size);
    }
    return PlatformAppendWithoutMemory(path, bytes, size);
}

bool TruncateFileTo(const std::string& path, long long size, std::string& reason) {
    if (MemoryFilesServed()) {
        return MemoryTruncateFileTo(path, size, reason);
    }
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    if (error) {
        reason = error.message();
        return false;
    }
    if (JournalArmed()) {
        RecordInJournal(kJournalTruncate, path).offset = size;
    }
    // Bytes taken back must stay taken back: unsynced, a power cut could
    // keep the cut-short write and lose the cut. The file synced is the one
    // cut, which a symlink at `path` names.
    return SyncFileJournaled(ResolveTreatedPath(path), reason);
}

bool FileExists(const std::string& path) {
    FileStatus status;
    std::string unasked;
    return StatFile(path, status, unasked) && status.exists;
}

bool IsSameIdentity(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

FileIdentity PlaceIdentity(const WritePlace& place) {
    return FileIdentity{place.identified, place.volume, place.index};
}

FileIdentity PlaceDirectoryIdentity(const WritePlace& place) {
    return FileIdentity{place.directoryIdentified, place.directoryVolume, place.directoryIndex};
}

bool IsSameFile(const std::string& a, const std::string& b) {
    PlatformFileStatus first;
    PlatformFileStatus second;
    std::string unasked;
    return StatPlatformFile(a, first, unasked) && StatPlatformFile(b, second, unasked) &&
           IsSameIdentity(IdentityOf(first), IdentityOf(second));
}

std::string ResolveTreatedPath(const std::string& path) {
    // No file in memory is a symlink.
    return MemoryFilesServed() ? path : PlatformResolveTreatedPath(path);
}

int TextEndOfFileByte() {
    return PlatformTextEndOfFileByte();
}

bool TextModeConvertsLineEnds() {
    return PlatformTextModeConvertsLineEnds();
}

void UseBinaryStandardOutput() {
    PlatformUseBinaryStandardOutput();
}

void UseBinaryStandardInput() {
    PlatformUseBinaryStandardInput();
}

bool StandardOutputIsTerminal() {
    return PlatformStandardOutputIsTerminal();
}
