#include "platform/file_ops.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_fault.h"
#include "platform/file_system.h"
#include "platform/process_env.h"

namespace {

// The fault seam: which operation from the arming on fails, and how.
struct FileFaultPlan {
    long failAt = 0;
    long count = 0;
    bool shortWrite = false;
    FileOperation faulted = kNoFileOperation;
    std::FILE* failedStream = nullptr;  // the stream whose read was made to fail
};

FileFaultPlan faultPlan;

// What the journal knows of a stream open for writing: the path it was opened
// by, where its next byte lands, and whether text mode turns its "\n" into
// "\r\n" on the way to the file.
struct JournalStream {
    std::string path;
    long long offset = 0;
    bool append = false;
    bool convertsLineEnds = false;
};

// The journal of the seam (file_fault.h). Only consulted while armed.
struct FileJournalState {
    bool armed = false;
    std::vector<JournalRecord> records;
    std::map<std::FILE*, JournalStream> streams;
};

FileJournalState journal;

// Records one operation on `path` (and `to`, for a rename).
void Journal(JournalKind kind, const std::string& path, const std::string& to = "") {
    JournalRecord record;
    record.kind = kind;
    record.path = path;
    record.to = to;
    record.operation = faultPlan.count;
    journal.records.push_back(record);
}

// The size of the file at `path`, or -1 when there is none.
long long JournalSizeOf(const std::string& path) {
    PlatformFileStatus found;
    std::string ignored;
    const bool told = PlatformStatFile(path, found, ignored);
    return told && found.status.exists ? found.status.size : -1;
}

// The whole content of `path` as it is now, read past the seam; empty when it
// cannot be read.
std::string JournalContentOf(const std::string& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
            bytes.append(block, got);
        }
        std::fclose(file);
    }
    return bytes;
}

// Notes the stream `file`, just opened by `path` with `mode`, when it may
// write; `sizeBefore` is the file's size before the open (-1: there was
// none). An open that made the file or emptied it is recorded as such.
void JournalOpened(std::FILE* file, const std::string& path, const char* mode,
                   long long sizeBefore) {
    const bool writes = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
    if (file == nullptr || !writes) {
        return;
    }
    if (sizeBefore < 0) {
        Journal(kJournalCreate, path);
    } else if (mode[0] == 'w') {
        Journal(kJournalTruncate, path);
    }
    JournalStream stream;
    stream.path = path;
    stream.append = mode[0] == 'a';
    stream.offset = stream.append && sizeBefore > 0 ? sizeBefore : 0;
    stream.convertsLineEnds = TextModeConvertsLineEnds() && std::strchr(mode, 'b') == nullptr;
    journal.streams[file] = stream;
}

// Records the first `size` bytes of `data`, just handed to the stream `file`.
void JournalWritten(std::FILE* file, const void* data, std::size_t size) {
    const auto found = journal.streams.find(file);
    if (found == journal.streams.end() || size == 0) {
        return;
    }
    JournalStream& stream = found->second;
    JournalRecord record;
    record.kind = kJournalWrite;
    record.path = stream.path;
    record.offset = stream.offset;
    record.append = stream.append;
    record.operation = faultPlan.count;
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (stream.convertsLineEnds && bytes[i] == '\n') {
            record.bytes += '\r';
        }
        record.bytes += bytes[i];
    }
    stream.offset += static_cast<long long>(record.bytes.size());
    journal.records.push_back(record);
}

// The path the stream `file` was opened by, or an empty text.
std::string JournalStreamPath(std::FILE* file) {
    const auto found = journal.streams.find(file);
    return found == journal.streams.end() ? std::string() : found->second.path;
}

// The platform calls that change what is stored, each recorded in the
// journal when it succeeds; results as the platform call's.

// PlatformSyncFile.
bool SyncFileJournaled(const std::string& path, std::string& reason) {
    const bool synced = PlatformSyncFile(path, reason);
    if (synced && journal.armed) {
        Journal(kJournalSyncData, path);
    }
    return synced;
}

// A platform move: PlatformMoveFileOver or PlatformMoveFileToNewName.
using PlatformMove = bool (*)(const std::string& from, const std::string& to, std::string& reason);

// `move`.
bool MoveFileJournaled(const std::string& from, const std::string& to, PlatformMove move,
                       std::string& reason) {
    const bool moved = move(from, to, reason);
    if (moved && journal.armed) {
        Journal(kJournalRename, from, to);
    }
    return moved;
}

// PlatformSyncDirectoryEntry.
bool SyncDirectoryEntryJournaled(const std::string& path, std::string& reason) {
    const bool synced = PlatformSyncDirectoryEntry(path, reason);
    if (synced && journal.armed) {
        Journal(kJournalSyncDirectory, path);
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
    std::string tolerated;
    SyncDirectoryEntryJournaled(to, tolerated);
    return true;
}

// std::remove, answering whether it removed `path`; `reason` set when not.
bool RemoveJournaled(const std::string& path, std::string& reason) {
    const bool removed = std::remove(path.c_str()) == 0;
    if (!removed) {
        reason = std::strerror(errno);
    }
    if (removed && journal.armed) {
        Journal(kJournalRemove, path);
    }
    return removed;
}

// Counts one operation and answers whether it is the one that must fail;
// a failure made here gives the reason the system gives an I/O error.
bool FaultHere(FileOperation operation, std::string& reason) {
    ++faultPlan.count;
    if (faultPlan.failAt == 0 || faultPlan.count != faultPlan.failAt) {
        return false;
    }
    faultPlan.faulted = operation;
    reason = std::strerror(EIO);
    return true;
}

// The longest part of a file's own name that the names of its work files
// repeat: enough to tell whose they are, short enough that a work file can be
// made beside a file whose name is as long as the file system allows.
constexpr std::size_t kWorkNameStem = 32;

// Where the directory part of `path` ends: the position after its last
// separator, or 0 when it has none.
std::size_t NameStart(const std::string& path) {
    const char* separators = DirectorySeparator() == '\\' ? "\\/:" : "/";
    const std::size_t last = path.find_last_of(separators);
    return last == std::string::npos ? 0 : last + 1;
}

// The 32-bit FNV-1a hash of `text`, as eight hex digits.
std::string NameHash(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash));
    return digits;
}

// What the names of `target`'s work files start with, directory excluded.
std::string WorkNamePrefix(const std::string& target) {
    const std::string name = target.substr(NameStart(target));
    std::string prefix = ".";
    prefix.append(name, 0, kWorkNameStem);
    prefix.append(".");
    prefix.append(NameHash(name));
    prefix.append(".");
    return prefix;
}

}  // namespace

std::string WorkFileName(const std::string& target, unsigned long process, int attempt) {
    return target.substr(0, NameStart(target)) + WorkNamePrefix(target) + std::to_string(process) +
           "-" + std::to_string(attempt) + kWorkNameSuffix;
}

bool IsWorkFileNameOf(const std::string& target, const std::string& entry, unsigned long& process) {
    const std::string prefix = WorkNamePrefix(target);
    const std::size_t suffix = std::strlen(kWorkNameSuffix);
    if (entry.size() <= prefix.size() + suffix || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix, suffix, kWorkNameSuffix) != 0) {
        return false;
    }
    const std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix);
    const std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos ||
        middle.find_first_not_of("0123456789-") != std::string::npos) {
        return false;
    }
    process = std::strtoul(middle.substr(0, dash).c_str(), nullptr, 10);
    return true;
}

void ArmFileFault(long failAt, bool shortWrite) {
    faultPlan = FileFaultPlan{failAt, 0, shortWrite, kNoFileOperation, nullptr};
}

long FileOperationCount() {
    return faultPlan.count;
}

FileOperation FaultedOperation() {
    return faultPlan.faulted;
}

void ArmFileJournal(bool armed) {
    if (armed) {
        journal.records.clear();
    }
    journal.streams.clear();
    journal.armed = armed;
}

const std::vector<JournalRecord>& FileJournal() {
    return journal.records;
}

void JournalRemovedFile(const std::string& path) {
    if (journal.armed) {
        Journal(kJournalRemove, path);
    }
}

bool StatFile(const std::string& path, FileStatus& status, std::string& reason) {
    PlatformFileStatus found;
    const bool told = PlatformStatFile(path, found, reason);
    status = told ? found.status : FileStatus{};
    return told;
}

std::FILE* OpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    if (FaultHere(kOpenOperation, reason)) {
        return nullptr;
    }
    if (!journal.armed) {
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
    std::FILE* file = PlatformCreateWorkFile(target, likePath, mode, workPath, reason);
    if (journal.armed) {
        JournalOpened(file, workPath, mode, -1);
    }
    return file;
}

int RemoveStaleWorkFiles(const std::string& target) {
    return PlatformRemoveStaleWorkFiles(target);
}

bool CloseFileStream(std::FILE* file, std::string& reason) {
    if (file == nullptr) {
        return true;
    }
    if (file == faultPlan.failedStream) {
        faultPlan.failedStream = nullptr;
    }
    if (journal.armed) {
        journal.streams.erase(file);
    }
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
        faultPlan.failedStream = file;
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
    return std::ferror(file) != 0 || (file != nullptr && file == faultPlan.failedStream);
}

bool WriteStreamBytes(std::FILE* file, const void* data, std::size_t size, std::string& reason) {
    if (FaultHere(kWriteOperation, reason)) {
        if (faultPlan.shortWrite && size > 1) {
            const std::size_t written = std::fwrite(data, 1, size / 2, file);
            if (journal.armed) {
                JournalWritten(file, data, written);
            }
        }
        return false;
    }
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, size, file);
    const int error = errno;
    if (journal.armed) {
        JournalWritten(file, data, written);
    }
    if (written != size) {
        reason = PlatformWriteFailure(file, error);
        return false;
    }
    return true;
}

namespace {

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

}  // namespace

bool CopyFileOver(const std::string& from, const std::string& to, std::string& reason) {
    if (FaultHere(kCopyOperation, reason)) {
        return false;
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
    if (journal.armed && !work.empty()) {
        Journal(kJournalCreate, work);
        Journal(kJournalCopy, work);
        journal.records.back().bytes = JournalContentOf(work);
    }
    return MoveWorkFileOver(copied, work, target, reason);
}

bool MoveFileOver(const std::string& from, const std::string& to, std::string& reason) {
    return !FaultHere(kMoveOperation, reason) && MoveSynced(from, to, PlatformMoveFileOver, reason);
}

bool MoveFileToNewName(const std::string& from, const std::string& to, std::string& reason) {
    return !FaultHere(kMoveOperation, reason) &&
           MoveSynced(from, to, PlatformMoveFileToNewName, reason);
}

bool SyncFileStream(std::FILE* file, std::string& reason) {
    if (FaultHere(kSyncOperation, reason) || !PlatformSyncStream(file, reason)) {
        return false;
    }
    if (journal.armed) {
        Journal(kJournalSyncData, JournalStreamPath(file));
    }
    return true;
}

bool SyncDirectoryEntry(const std::string& path, std::string& reason) {
    return !FaultHere(kSyncOperation, reason) && SyncDirectoryEntryJournaled(path, reason);
}

bool RemoveFileIfPresent(const std::string& path, std::string& reason) {
    if (FaultHere(kRemoveOperation, reason)) {
        return false;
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
    return PlatformAppendWithoutMemory(path, bytes, size);
}

bool TruncateFileTo(const std::string& path, long long size, std::string& reason) {
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    if (error) {
        reason = error.message();
        return false;
    }
    if (journal.armed) {
        Journal(kJournalTruncate, path);
        journal.records.back().offset = size;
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

bool IsSameFile(const std::string& a, const std::string& b) {
    PlatformFileStatus first;
    PlatformFileStatus second;
    std::string unasked;
    return PlatformStatFile(a, first, unasked) && first.identified &&
           PlatformStatFile(b, second, unasked) && second.identified &&
           first.volume == second.volume && first.index == second.index;
}

std::string ResolveTreatedPath(const std::string& path) {
    return PlatformResolveTreatedPath(path);
}

std::string WhyNoFileCanBeMadeAt(const std::string& path) {
    return PlatformWhyNoFileCanBeMadeAt(path);
}

bool MayFollowForWriting(const std::string& path) {
    return PlatformMayFollowForWriting(path);
}
