#include "tests/support/memory_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "platform/file_ops.h"
#include "platform/file_streams.h"
#include "platform/file_system.h"
#include "platform/work_files.h"
#include "tests/support/file_fault.h"
#include "tests/support/memory_streams.h"

namespace {

// The process number in the names of the work files made in memory. Only
// this process reaches the files in memory, so any other number marks a
// file that a process which has ended left.
constexpr unsigned long kMemoryProcess = 1;

// The files in memory, by normalised path, and the number the next new
// file gets.
struct MemoryFileSystem {
    bool served = false;
    std::map<std::string, std::shared_ptr<MemoryFile>> files;
    std::map<std::FILE*, std::shared_ptr<MemoryFile>> streams;  // the file each open stream is over
    unsigned long long nextNumber = 1;
};

MemoryFileSystem memory;

// A new, empty file in memory with a number of its own.
std::shared_ptr<MemoryFile> NewMemoryFile() {
    auto file = std::make_shared<MemoryFile>();
    file->number = memory.nextNumber++;
    return file;
}

// The file held at `path`, or null.
std::shared_ptr<MemoryFile> FindMemoryFile(const std::string& path) {
    const auto found = memory.files.find(MemoryFileKey(path));
    return found == memory.files.end() ? nullptr : found->second;
}

// What the C mode `mode` asks of a stream and of the file it opens: whether
// it is made when missing and emptied. Returns false for a mode that is none
// of fopen's.
bool ReadMode(const char* mode, MemoryStreamAccess& access, bool& creates, bool& empties) {
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        return false;
    }
    const bool update = std::strchr(mode, '+') != nullptr;
    access.reads = mode[0] == 'r' || update;
    access.writes = mode[0] != 'r' || update;
    access.appends = mode[0] == 'a';
    creates = mode[0] != 'r';
    empties = mode[0] == 'w';
    return true;
}

std::FILE* MemoryOpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    MemoryStreamAccess access;
    bool creates = false;
    bool empties = false;
    if (!ReadMode(mode, access, creates, empties)) {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    const std::string key = MemoryFileKey(path);
    auto file = FindMemoryFile(key);
    if (file == nullptr && (!creates || path.empty())) {
        reason = std::strerror(ENOENT);
        return nullptr;
    }
    const bool made = file == nullptr;
    if (made) {
        file = NewMemoryFile();
    }
    std::FILE* stream = OpenMemoryStream(file, access, reason);
    if (stream == nullptr) {
        return nullptr;
    }
    // The file is made or emptied only once its stream exists, so that a
    // failed open changes nothing.
    if (made) {
        memory.files[key] = file;
    } else if (empties) {
        file->bytes.clear();
    }
    memory.streams[stream] = file;
    return stream;
}

std::FILE* MemoryCreateWorkFile(const std::string& target, const char* mode, std::string& workPath,
                                std::string& reason) {
    if (mode == nullptr || mode[0] != 'w') {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = WorkFileName(target, kMemoryProcess, attempt);
        // Exclusive: a name some file holds is passed over, never replaced.
        if (FindMemoryFile(name) != nullptr) {
            continue;
        }
        std::FILE* stream = MemoryOpenFileStream(name, mode, reason);
        if (stream != nullptr) {
            workPath = name;
        }
        return stream;
    }
    reason = std::strerror(EEXIST);
    return nullptr;
}

int MemoryRemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left) {
    const std::string directory =
        std::filesystem::path(MemoryFileKey(target)).parent_path().generic_string();
    int removed = 0;
    for (auto entry = memory.files.begin(); entry != memory.files.end();) {
        const std::filesystem::path name(entry->first);
        unsigned long process = 0;
        bool here = false;
        const bool workFile = name.parent_path().generic_string() == directory &&
                              IsWorkFileNameOf(target, name.filename().string(), process, here);
        // Files in memory have no owners, and the seam's own process, whose
        // work files are in use, is the only one that runs.
        if (workFile && !here) {
            left.push_back({entry->first, "made on another host or in another PID namespace"});
        }
        const bool stale = workFile && here && process != kMemoryProcess;
        if (stale) {
            entry = memory.files.erase(entry);
            ++removed;
        } else {
            ++entry;
        }
    }
    return removed;
}

Status MemoryMoveFile(const std::string& from, const std::string& to, bool replace) {
    const std::string fromKey = MemoryFileKey(from);
    const std::string toKey = MemoryFileKey(to);
    const auto source = FindMemoryFile(fromKey);
    if (source == nullptr || to.empty()) {
        return StatusOf(kStatusFailed, std::strerror(ENOENT));
    }
    const bool taken = memory.files.count(toKey) != 0;
    if (taken && !replace) {
        return StatusOf(kStatusFailed, std::strerror(EEXIST));
    }
    // A rename onto the name it has changes nothing, as rename(2) does.
    if (fromKey != toKey) {
        memory.files[toKey] = source;
        memory.files.erase(fromKey);
    }
    return OkStatus();
}

Status MemoryRemoveFileIfPresent(const std::string& path) {
    memory.files.erase(MemoryFileKey(path));
    return OkStatus();
}

bool MemoryAppend(const char* path, const char* bytes, std::size_t size) {
    if (*path == '\0') {
        return false;
    }
    auto& file = memory.files[MemoryFileKey(path)];
    if (file == nullptr) {
        file = NewMemoryFile();
    }
    file->bytes.append(bytes, size);
    return true;
}

Status MemoryTruncateFileTo(const std::string& path, long long size) {
    const auto file = FindMemoryFile(path);
    if (file == nullptr || size < 0) {
        return StatusOf(kStatusFailed, std::strerror(file == nullptr ? ENOENT : EINVAL));
    }
    file->bytes.resize(static_cast<std::size_t>(size));
    return OkStatus();
}

Status MemoryStatFile(const std::string& path, PlatformFileStatus& status) {
    status = PlatformFileStatus{};
    const auto file = FindMemoryFile(path);
    if (file == nullptr) {
        return OkStatus();
    }
    status.status.exists = true;
    status.status.regular = true;
    status.status.size = static_cast<long long>(file->bytes.size());
    status.identified = true;
    status.index = file->number;
    return OkStatus();
}

std::string MemoryResolveTreatedPath(const std::string& path) {
    // No file in memory is a symlink.
    return path;
}

// The place of a file in memory: its name, as there are no directories.
PlaceFault MemoryResolvePlace(const std::string& path, WritePlace& place, std::string&) {
    place.target = path;
    place.name = path;
    PlatformFileStatus found;
    IgnoreStatus(MemoryStatFile(path, found));  // a file in memory is always told
    place.found = found.status;
    place.identified = found.identified;
    place.volume = found.volume;
    place.index = found.index;
    return kPlaceResolved;
}

std::string MemoryWhyNoFileCanBeMadeIn(const WritePlace&) {
    // Memory has room for a file at any name.
    return std::string();
}

bool MemoryPlaceHoldsName(const WritePlace& place, const std::string& resolved) {
    return MemoryFileKey(resolved) == MemoryFileKey(place.target);
}

// Streams in memory are C streams as any: read, written and closed as the
// system's are.
Status MemoryReadStream(std::FILE* file, void* data, std::size_t size, std::size_t& got) {
    return SystemFileSystem().readStream(file, data, size, got);
}

bool MemoryStreamHasError(std::FILE* file) {
    return SystemFileSystem().streamHasError(file);
}

Status MemoryRewindStream(std::FILE* file) {
    return SystemFileSystem().rewindStream(file);
}

Status MemoryWriteStream(std::FILE* file, const void* data, std::size_t size,
                         std::size_t& written) {
    return SystemFileSystem().writeStream(file, data, size, written);
}

Status MemoryCloseStream(std::FILE* file) {
    memory.streams.erase(file);
    return SystemFileSystem().closeStream(file);
}

Status MemoryStatStream(std::FILE* stream, PlatformFileStatus& status) {
    status = PlatformFileStatus{};
    const auto found = memory.streams.find(stream);
    if (found == memory.streams.end()) {
        return StatusOf(kStatusFailed, std::strerror(EBADF));
    }
    status.status.exists = true;
    status.status.regular = true;
    status.status.size = static_cast<long long>(found->second->bytes.size());
    status.identified = true;
    status.index = found->second->number;
    return OkStatus();
}

// A file in memory is as stable as it gets once its buffer is written.
Status MemorySyncStream(std::FILE* file) {
    errno = 0;
    if (std::fflush(file) != 0) {
        return StatusOf(kStatusFailed, PlatformWriteFailure(file, errno));
    }
    return OkStatus();
}

// Nothing in memory needs to be put on stable storage.
Status MemoryHasNothingToSync(const std::string&) {
    return OkStatus();
}

Status MemoryHasNoPlaceToSync(const WritePlace&) {
    return OkStatus();
}

Status MemoryCreateWorkFileBeside(const std::string& target, const std::string&, const char* mode,
                                  std::string& workPath, std::FILE*& file) {
    std::string reason;
    file = MemoryCreateWorkFile(target, mode, workPath, reason);
    return file != nullptr ? OkStatus() : StatusOf(kStatusFailed, reason);
}

Status MemoryMoveFileOver(const std::string& from, const std::string& to) {
    return MemoryMoveFile(from, to, true);
}

Status MemoryMoveFileToNewName(const std::string& from, const std::string& to) {
    return MemoryMoveFile(from, to, false);
}

Status MemoryCreateWorkFileIn(WritePlace& place, const std::string&, const char* mode,
                              std::FILE*& file) {
    std::string reason;
    file = MemoryCreateWorkFile(place.target, mode, place.workPath, reason);
    return file != nullptr ? OkStatus() : StatusOf(kStatusFailed, reason);
}

// A new work file of `place` holding the bytes of `from`.
Status MemoryCopyToWorkFileIn(const std::string& from, WritePlace& place) {
    std::string bytes;
    std::string reason;
    std::FILE* work = GetMemoryFile(from, bytes)
                          ? MemoryCreateWorkFile(place.target, "wb", place.workPath, reason)
                          : (reason = std::strerror(ENOENT), nullptr);
    if (work == nullptr) {
        return StatusOf(kStatusFailed, reason);
    }
    std::fclose(work);
    PutMemoryFile(place.workPath, bytes);
    return OkStatus();
}

Status MemoryWriteToWorkFileIn(WritePlace& place, const char* data, std::size_t size) {
    const auto work = FindMemoryFile(place.workPath);
    if (work == nullptr) {
        return StatusOf(kStatusFailed, std::strerror(ENOENT));
    }
    work->bytes.append(data, size);
    return OkStatus();
}

Status MemoryCopyTailToWorkFileIn(const std::string& from, const FileIdentity& expected,
                                  long long offset, WritePlace& place, bool& changed) {
    changed = false;
    const auto source = FindMemoryFile(from);
    const auto work = FindMemoryFile(place.workPath);
    if (source == nullptr || work == nullptr) {
        return StatusOf(kStatusFailed, std::strerror(ENOENT));
    }
    const FileIdentity found{true, 0, source->number};
    if (!IsSameIdentity(expected, found) || static_cast<long long>(source->bytes.size()) < offset) {
        changed = true;
        return StatusOf(kStatusFailed, "the file changed while it was read");
    }
    work->bytes.append(source->bytes, static_cast<std::size_t>(offset));
    return OkStatus();
}

// Files in memory share nothing.
bool MemoryCannotClone(const std::string&, WritePlace&) {
    return false;
}

Status MemoryCommitWorkFile(WritePlace& place, bool replace) {
    Status moved = MemoryMoveFile(place.workPath, place.target, replace);
    if (!IsOk(moved)) {
        return moved;
    }
    place.workPath.clear();
    return OkStatus();
}

Status MemoryRemovePlacedFile(const WritePlace& place, bool& removed) {
    removed = memory.files.erase(MemoryFileKey(place.target)) != 0;
    return OkStatus();
}

bool MemoryRemoveWorkFileIn(const WritePlace& place) {
    memory.files.erase(MemoryFileKey(place.workPath));
    return true;
}

// Memory holds no directory or descriptor to let go.
void MemoryHoldsNothing(WritePlace&) {}

Status MemoryMoveWorkFileIn(WritePlace& place, bool replace) {
    return MemoryMoveFile(place.workPath, place.target, replace);
}

constexpr FileSystem kMemoryFileSystem = {
    .statFile = MemoryStatFile,
    .resolveTreatedPath = MemoryResolveTreatedPath,
    .resolvePlace = MemoryResolvePlace,
    .whyNoFileCanBeMadeIn = MemoryWhyNoFileCanBeMadeIn,
    .placeHoldsName = MemoryPlaceHoldsName,
    .openFileStream = MemoryOpenFileStream,
    .readStream = MemoryReadStream,
    .streamHasError = MemoryStreamHasError,
    .rewindStream = MemoryRewindStream,
    .writeStream = MemoryWriteStream,
    .closeStream = MemoryCloseStream,
    .statStream = MemoryStatStream,
    .syncStream = MemorySyncStream,
    .appendWithoutMemory = MemoryAppend,
    .createWorkFileBeside = MemoryCreateWorkFileBeside,
    .moveFileOver = MemoryMoveFileOver,
    .moveFileToNewName = MemoryMoveFileToNewName,
    .syncDirectoryEntry = MemoryHasNothingToSync,
    .removeFileIfPresent = MemoryRemoveFileIfPresent,
    .removeStaleWorkFiles = MemoryRemoveStaleWorkFiles,
    .createWorkFileIn = MemoryCreateWorkFileIn,
    .copyToWorkFileIn = MemoryCopyToWorkFileIn,
    .commitWorkFile = MemoryCommitWorkFile,
    .removePlacedFile = MemoryRemovePlacedFile,
    .removeWorkFileIn = MemoryRemoveWorkFileIn,
    .forgetWorkFile = MemoryHoldsNothing,
    .releasePlace = MemoryHoldsNothing,
    .writeToWorkFileIn = MemoryWriteToWorkFileIn,
    .copyTailToWorkFileIn = MemoryCopyTailToWorkFileIn,
    .cloneIntoWorkFileIn = MemoryCannotClone,
    .syncFile = MemoryHasNothingToSync,
    .renameOver = MemoryMoveFileOver,
    .renameToNewName = MemoryMoveFileToNewName,
    .syncDirectory = MemoryHasNothingToSync,
    .removeFile = MemoryRemoveFileIfPresent,
    .syncWorkFile = MemoryHasNoPlaceToSync,
    .moveWorkFileIn = MemoryMoveWorkFileIn,
    .syncPlaceDirectory = MemoryHasNoPlaceToSync,
    .truncateFile = MemoryTruncateFileTo,
};

}  // namespace

bool MemoryFilesAvailable() {
    return HasMemoryStreams();
}

bool ServeFilesFromMemory(bool on) {
    memory.files.clear();
    memory.streams.clear();
    memory.served = on && MemoryFilesAvailable();
    PutFaultSeamOver(memory.served ? kMemoryFileSystem : SystemFileSystem());
    return memory.served;
}

bool MemoryFilesServed() {
    return memory.served;
}

std::string MemoryFileKey(const std::string& path) {
    // A plain name in the current directory is its own key; the general
    // normalisation costs more than many a whole operation in memory.
    if (path.find('/') == std::string::npos && path != "." && path != "..") {
        return path;
    }
    return std::filesystem::path(path).lexically_normal().generic_string();
}

void PutMemoryFile(const std::string& path, std::string_view bytes) {
    if (!memory.served) {
        return;
    }
    auto file = NewMemoryFile();
    file->bytes.assign(bytes);
    memory.files[MemoryFileKey(path)] = file;
}

bool GetMemoryFile(const std::string& path, std::string& bytes) {
    const auto file = FindMemoryFile(path);
    bytes = file != nullptr ? file->bytes : std::string();
    return file != nullptr;
}

std::vector<std::string> MemoryFileNames() {
    std::vector<std::string> names;
    for (const auto& entry : memory.files) {
        names.push_back(entry.first);
    }
    return names;
}

void RemoveMemoryFile(const std::string& path) {
    memory.files.erase(MemoryFileKey(path));
}
