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

bool StatFile(const std::string& path, FileStatus& status, std::string& reason) {
    PlatformFileStatus found;
    const bool told = Files().statFile(path, found, reason);
    status = told ? found.status : FileStatus{};
    return told;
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

bool CopyIntoWorkFile(const std::string& from, WritePlace& place, std::string& reason) {
    AbandonWorkFile(place);
    if (!Files().copyToWorkFileIn(from, place, reason)) {
        AbandonWorkFile(place);
        return false;
    }
    return true;
}

bool WriteIntoWorkFile(WritePlace& place, const char* data, std::size_t size, std::string& reason) {
    return Files().writeToWorkFileIn(place, data, size, reason);
}

bool CopyTailIntoWorkFile(const std::string& from, const FileIdentity& expected, long long offset,
                          WritePlace& place, bool& changed, std::string& reason) {
    changed = false;
    return Files().copyTailToWorkFileIn(from, expected, offset, place, changed, reason);
}

bool CloneIntoWorkFile(const std::string& from, WritePlace& place) {
    return Files().cloneIntoWorkFileIn(from, place);
}

bool CommitWorkFile(WritePlace& place, bool replace, std::string& reason) {
    if (!Files().commitWorkFile(place, replace, reason)) {
        AbandonWorkFile(place);
        return false;
    }
    return true;
}

void AbandonWorkFile(WritePlace& place) {
    if (!place.workPath.empty()) {
        Files().removeWorkFileIn(place);
        place.workPath.clear();
    }
    Files().forgetWorkFile(place);
}

bool RemovePlacedFile(WritePlace& place, std::string& reason) {
    bool removed = false;
    return Files().removePlacedFile(place, removed, reason);
}

void ReleaseWritePlace(WritePlace& place) {
    AbandonWorkFile(place);
    Files().releasePlace(place);
    place = WritePlace{};
}

int RemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left) {
    return Files().removeStaleWorkFiles(target, left);
}

bool CloseFileStream(std::FILE* file, std::string& reason) {
    // The stream is closed whatever the answer, so that a failing close never
    // leaks a handle.
    return file == nullptr || Files().closeStream(file, reason);
}

std::size_t ReadStreamBytes(std::FILE* file, void* data, std::size_t size, std::string& reason) {
    return Files().readStream(file, data, size, reason);
}

bool StreamHasError(std::FILE* file) {
    return Files().streamHasError(file);
}

bool RewindFileStream(std::FILE* file, std::string& reason) {
    return Files().rewindStream(file, reason);
}

bool WriteStreamBytes(std::FILE* file, const void* data, std::size_t size, std::string& reason) {
    std::size_t written = 0;
    return Files().writeStream(file, data, size, written, reason);
}

bool MoveFileOver(const std::string& from, const std::string& to, std::string& reason) {
    return Files().moveFileOver(from, to, reason);
}

bool MoveFileToNewName(const std::string& from, const std::string& to, std::string& reason) {
    return Files().moveFileToNewName(from, to, reason);
}

bool SyncFileStream(std::FILE* file, std::string& reason) {
    return Files().syncStream(file, reason);
}

bool SyncDirectoryEntry(const std::string& path, std::string& reason) {
    return Files().syncDirectoryEntry(path, reason);
}

bool RemoveFileIfPresent(const std::string& path, std::string& reason) {
    return Files().removeFileIfPresent(path, reason);
}

bool AppendWithoutMemory(const char* path, const char* bytes, std::size_t size) {
    return Files().appendWithoutMemory(path, bytes, size);
}

void RemoveWorkFilesWithoutMemory() {
    PlatformRemoveWorkFilesWithoutMemory();
}

bool TruncateFileTo(const std::string& path, long long size, std::string& reason) {
    // Bytes taken back must stay taken back: unsynced, a power cut could
    // keep the cut-short write and lose the cut. The file synced is the one
    // cut, which a symlink at `path` names.
    return Files().truncateFile(path, size, reason) &&
           Files().syncFile(ResolveTreatedPath(path), reason);
}

bool FileExists(const std::string& path) {
    FileStatus status;
    std::string unasked;
    return StatFile(path, status, unasked) && status.exists;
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
