#include "platform/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/file_streams.h"
#include "platform/file_system.h"
#include "platform/work_files.h"

namespace {

// The file system the operations act on.
const FileSystem& Files() {
    return InstalledFileSystem();
}

// The identity of what `status` tells of.
FileIdentity IdentityOf(const PlatformFileStatus& status) {
    return FileIdentity{status.identified, status.volume, status.index};
}

// The status of a file step that answered `done`, failed for `reason`.
Status StepStatus(bool done, std::string reason) {
    return done ? OkStatus() : StatusOf(kStatusFailed, std::move(reason));
}

}  // namespace

Status StatFile(const std::string& path, FileStatus& status) {
    PlatformFileStatus found;
    std::string reason;
    const bool told = Files().statFile(path, found, reason);
    status = told ? found.status : FileStatus{};
    return StepStatus(told, std::move(reason));
}

std::FILE* OpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    return Files().openFileStream(path, mode, reason);
}

std::FILE* CreateWorkFileBeside(const std::string& target, const std::string& likePath,
                                const char* mode, std::string& workPath, std::string& reason) {
    workPath.clear();
    return Files().createWorkFileBeside(target, likePath, mode, workPath, reason);
}

PlaceFault ResolveWritePlace(const std::string& path, WritePlace& place, std::string& reason) {
    ReleaseWritePlace(place);
    if (path.empty()) {
        reason = std::strerror(ENOENT);
        return kPlaceUnreachable;
    }
    const PlaceFault fault = Files().resolvePlace(path, place, reason);
    place.path = path;
    if (fault != kPlaceResolved) {
        ReleaseWritePlace(place);
    }
    return fault;
}

std::string WhyNoFileCanBeMadeIn(const WritePlace& place) {
    return Files().whyNoFileCanBeMadeIn(place);
}

bool PlaceIsFileOrItsPlace(const WritePlace& place, const std::string& path) {
    if (path.empty()) {
        return false;
    }
    PlatformFileStatus other;
    std::string unasked;
    if (!Files().statFile(path, other, unasked)) {
        return false;
    }
    if (other.status.exists) {
        return IsSameIdentity(PlaceIdentity(place), IdentityOf(other));
    }
    // Nothing at `path` yet: a file made at `place` would be it when it has
    // its name in its directory.
    return Files().placeHoldsName(place, ResolveTreatedPath(path));
}

std::FILE* PrepareWorkFile(WritePlace& place, const std::string& likePath, const char* mode,
                           std::string& reason) {
    AbandonWorkFile(place);
    return Files().createWorkFileIn(place, likePath, mode, reason);
}

Status CopyIntoWorkFile(const std::string& from, WritePlace& place) {
    AbandonWorkFile(place);
    std::string reason;
    if (!Files().copyToWorkFileIn(from, place, reason)) {
        AbandonWorkFile(place);
        return StepStatus(false, std::move(reason));
    }
    return OkStatus();
}

Status WriteIntoWorkFile(WritePlace& place, const char* data, std::size_t size) {
    std::string reason;
    const bool written = Files().writeToWorkFileIn(place, data, size, reason);
    return StepStatus(written, std::move(reason));
}

Status CopyTailIntoWorkFile(const std::string& from, const FileIdentity& expected, long long offset,
                            WritePlace& place, bool& changed) {
    changed = false;
    std::string reason;
    const bool copied =
        Files().copyTailToWorkFileIn(from, expected, offset, place, changed, reason);
    return StepStatus(copied, std::move(reason));
}

bool CloneIntoWorkFile(const std::string& from, WritePlace& place) {
    return Files().cloneIntoWorkFileIn(from, place);
}

Status CommitWorkFile(WritePlace& place, bool replace) {
    std::string reason;
    if (!Files().commitWorkFile(place, replace, reason)) {
        AbandonWorkFile(place);
        return StepStatus(false, std::move(reason));
    }
    return OkStatus();
}

void AbandonWorkFile(WritePlace& place) {
    if (!place.workPath.empty()) {
        Files().removeWorkFileIn(place);
        place.workPath.clear();
    }
    Files().forgetWorkFile(place);
}

Status RemovePlacedFile(WritePlace& place) {
    bool removed = false;
    std::string reason;
    const bool done = Files().removePlacedFile(place, removed, reason);
    return StepStatus(done, std::move(reason));
}

void ReleaseWritePlace(WritePlace& place) {
    AbandonWorkFile(place);
    Files().releasePlace(place);
    place = WritePlace{};
}

int RemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left) {
    return Files().removeStaleWorkFiles(target, left);
}

Status CloseFileStream(std::FILE* file) {
    // The stream is closed whatever the answer, so that a failing close never
    // leaks a handle.
    std::string reason;
    const bool closed = file == nullptr || Files().closeStream(file, reason);
    return StepStatus(closed, std::move(reason));
}

std::size_t ReadStreamBytes(std::FILE* file, void* data, std::size_t size, std::string& reason) {
    return Files().readStream(file, data, size, reason);
}

bool StreamHasError(std::FILE* file) {
    return Files().streamHasError(file);
}

Status RewindFileStream(std::FILE* file) {
    std::string reason;
    const bool rewound = Files().rewindStream(file, reason);
    return StepStatus(rewound, std::move(reason));
}

Status WriteStreamBytes(std::FILE* file, const void* data, std::size_t size) {
    std::size_t written = 0;
    std::string reason;
    const bool wrote = Files().writeStream(file, data, size, written, reason);
    return StepStatus(wrote, std::move(reason));
}

Status MoveFileOver(const std::string& from, const std::string& to) {
    std::string reason;
    const bool moved = Files().moveFileOver(from, to, reason);
    return StepStatus(moved, std::move(reason));
}

Status MoveFileToNewName(const std::string& from, const std::string& to) {
    std::string reason;
    const bool moved = Files().moveFileToNewName(from, to, reason);
    return StepStatus(moved, std::move(reason));
}

Status SyncFileStream(std::FILE* file) {
    std::string reason;
    const bool synced = Files().syncStream(file, reason);
    return StepStatus(synced, std::move(reason));
}

Status SyncDirectoryEntry(const std::string& path) {
    std::string reason;
    const bool synced = Files().syncDirectoryEntry(path, reason);
    return StepStatus(synced, std::move(reason));
}

Status RemoveFileIfPresent(const std::string& path) {
    std::string reason;
    const bool removed = Files().removeFileIfPresent(path, reason);
    return StepStatus(removed, std::move(reason));
}

bool AppendWithoutMemory(const char* path, const char* bytes, std::size_t size) {
    return Files().appendWithoutMemory(path, bytes, size);
}

void RemoveWorkFilesWithoutMemory() {
    PlatformRemoveWorkFilesWithoutMemory();
}

Status TruncateFileTo(const std::string& path, long long size) {
    // Bytes taken back must stay taken back: unsynced, a power cut could
    // keep the cut-short write and lose the cut. The file synced is the one
    // cut, which a symlink at `path` names.
    std::string reason;
    const bool done = Files().truncateFile(path, size, reason) &&
                      Files().syncFile(ResolveTreatedPath(path), reason);
    return StepStatus(done, std::move(reason));
}

bool FileExists(const std::string& path) {
    FileStatus status;
    return IsOk(StatFile(path, status)) && status.exists;
}

FileIdentity StreamIdentity(std::FILE* file) {
    PlatformFileStatus status;
    std::string unasked;
    return Files().statStream(file, status, unasked) ? IdentityOf(status) : FileIdentity{};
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
    return Files().statFile(a, first, unasked) && Files().statFile(b, second, unasked) &&
           IsSameIdentity(IdentityOf(first), IdentityOf(second));
}

std::string ResolveTreatedPath(const std::string& path) {
    return Files().resolveTreatedPath(path);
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
