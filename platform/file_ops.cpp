#include "platform/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

Status StatFile(const std::string& path, FileStatus& status) {
    PlatformFileStatus found;
    Status told = Files().statFile(path, found);
    status = IsOk(told) ? found.status : FileStatus{};
    return told;
}

std::FILE* OpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    return Files().openFileStream(path, mode, reason);
}

Status CreateWorkFileBeside(const std::string& target, const std::string& likePath,
                            const char* mode, std::string& workPath, std::FILE*& file) {
    workPath.clear();
    file = nullptr;
    return Files().createWorkFileBeside(target, likePath, mode, workPath, file);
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
    if (!IsOk(Files().statFile(path, other))) {
        return false;
    }
    if (other.status.exists) {
        return IsSameIdentity(PlaceIdentity(place), IdentityOf(other));
    }
    // Nothing at `path` yet: a file made at `place` would be it when it has
    // its name in its directory.
    return Files().placeHoldsName(place, ResolveTreatedPath(path));
}

Status PrepareWorkFile(WritePlace& place, const std::string& likePath, const char* mode,
                       std::FILE*& file) {
    AbandonWorkFile(place);
    file = nullptr;
    return Files().createWorkFileIn(place, likePath, mode, file);
}

Status CopyIntoWorkFile(const std::string& from, WritePlace& place) {
    AbandonWorkFile(place);
    Status copied = Files().copyToWorkFileIn(from, place);
    if (!IsOk(copied)) {
        AbandonWorkFile(place);
    }
    return copied;
}

Status WriteIntoWorkFile(WritePlace& place, const char* data, std::size_t size) {
    return Files().writeToWorkFileIn(place, data, size);
}

Status CopyTailIntoWorkFile(const std::string& from, const FileIdentity& expected, long long offset,
                            WritePlace& place, bool& changed) {
    changed = false;
    return Files().copyTailToWorkFileIn(from, expected, offset, place, changed);
}

bool CloneIntoWorkFile(const std::string& from, WritePlace& place) {
    return Files().cloneIntoWorkFileIn(from, place);
}

Status CommitWorkFile(WritePlace& place, bool replace) {
    Status committed = Files().commitWorkFile(place, replace);
    if (!IsOk(committed)) {
        AbandonWorkFile(place);
    }
    return committed;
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
    return Files().removePlacedFile(place, removed);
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
    return file == nullptr ? OkStatus() : Files().closeStream(file);
}

Status ReadStreamBytes(std::FILE* file, void* data, std::size_t size, std::size_t& got) {
    got = 0;
    return Files().readStream(file, data, size, got);
}

bool StreamHasError(std::FILE* file) {
    return Files().streamHasError(file);
}

Status RewindFileStream(std::FILE* file) {
    return Files().rewindStream(file);
}

Status WriteStreamBytes(std::FILE* file, const void* data, std::size_t size) {
    std::size_t written = 0;
    return Files().writeStream(file, data, size, written);
}

Status MoveFileOver(const std::string& from, const std::string& to) {
    return Files().moveFileOver(from, to);
}

Status MoveFileToNewName(const std::string& from, const std::string& to) {
    return Files().moveFileToNewName(from, to);
}

Status SyncFileStream(std::FILE* file) {
    return Files().syncStream(file);
}

Status SyncDirectoryEntry(const std::string& path) {
    return Files().syncDirectoryEntry(path);
}

Status RemoveFileIfPresent(const std::string& path) {
    return Files().removeFileIfPresent(path);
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
    const Status cut = Files().truncateFile(path, size);
    return IsOk(cut) ? Files().syncFile(ResolveTreatedPath(path)) : cut;
}

bool FileExists(const std::string& path) {
    FileStatus status;
    return IsOk(StatFile(path, status)) && status.exists;
}

FileIdentity StreamIdentity(std::FILE* file) {
    PlatformFileStatus status;
    return IsOk(Files().statStream(file, status)) ? IdentityOf(status) : FileIdentity{};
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
    return IsOk(Files().statFile(a, first)) && IsOk(Files().statFile(b, second)) &&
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
