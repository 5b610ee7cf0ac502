#include "tests/support/file_fault.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "platform/process_env.h"
#include "platform/work_files.h"

namespace {

// The fault seam: which operation from the arming on fails, and how.
struct FileFaultPlan {
    long failAt = 0;
    long count = 0;
    long alsoFailAt = 0;  // a second operation that fails, 0 for none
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

// The journal of the seam. Only consulted while armed.
struct FileJournalState {
    bool armed = false;
    std::vector<JournalRecord> records;
    std::map<std::FILE*, JournalStream> streams;
    // Where the next byte written into each work file of a place lands, by
    // the path it has or is to get.
    std::map<std::string, long long> workOffsets;
};

FileJournalState journal;

// The file system the seam passes operations on to.
const FileSystem* beneath = &SystemFileSystem();

const FileSystem& Beneath() {
    return *beneath;
}

// Counts one file operation of the kind `operation` and answers whether it is
// the one the armed fault makes fail; `reason` is then set to the system's
// reason for an I/O error, and the kind is kept for FaultedOperation.
[[nodiscard]] bool FaultHere(FileOperation operation, std::string& reason) {
    ++faultPlan.count;
    const bool failing = (faultPlan.failAt != 0 && faultPlan.count == faultPlan.failAt) ||
                         (faultPlan.alsoFailAt != 0 && faultPlan.count == faultPlan.alsoFailAt);
    if (!failing) {
        return false;
    }
    faultPlan.faulted = operation;
    reason = std::strerror(EIO);
    return true;
}

// FaultHere for an operation that returns its status: the I/O error when it
// is the one the armed fault makes fail, else ok.
Status FaultStatusHere(FileOperation operation) {
    std::string reason;
    return FaultHere(operation, reason) ? StatusOf(kStatusFailed, reason) : OkStatus();
}

// Records, while armed, one step of the kind `kind` on `path` (and `to`, for
// a rename) and returns the record, for the caller to complete (the bytes of
// a copy, the size of a truncate). Disarmed, returns a scratch record that is
// kept nowhere.
JournalRecord& RecordInJournal(JournalKind kind, const std::string& path,
                               const std::string& to = "") {
    static JournalRecord scratch;
    JournalRecord record;
    record.kind = kind;
    record.path = path;
    record.to = to;
    record.operation = faultPlan.count;
    if (!journal.armed) {
        scratch = record;
        return scratch;
    }
    journal.records.push_back(record);
    return journal.records.back();
}

// The size of the file at `path`, or -1 when there is none, asked beneath
// the seam.
long long SizeOf(const std::string& path) {
    PlatformFileStatus found;
    const bool told = IsOk(Beneath().statFile(path, found));
    return told && found.status.exists ? found.status.size : -1;
}

// The whole content of `path` as it is now on the disk; empty when it cannot
// be read.
std::string ContentOf(const std::string& path) {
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

// Records a step of `kind` on `path` (and `to`) once it is `done`; returns
// `done`, so that a step and its record are one expression.
Status Journalled(Status done, JournalKind kind, const std::string& path,
                  const std::string& to = "") {
    if (IsOk(done)) {
        RecordInJournal(kind, path, to);
    }
    return done;
}

// Records a work file just made at `path` as a copy of `from`, when one was
// made; one made `unnamed` cannot be read by a name, and holds what `from`
// does.
void RecordCopy(const std::string& path, bool unnamed, const std::string& from) {
    if (journal.armed && !path.empty()) {
        RecordInJournal(unnamed ? kJournalCreateUnnamed : kJournalCreate, path);
        RecordInJournal(kJournalCopy, path).bytes = ContentOf(unnamed ? from : path);
    }
}

// Notes the stream `file`, just opened by `path` with the `fopen` mode `mode`,
// when it may write; `sizeBefore` is the file's size before the open (-1:
// there was none). An open that made the file or emptied it is recorded as
// such. A null `file` is ignored.
void JournalOpened(std::FILE* file, const std::string& path, const char* mode,
                   long long sizeBefore) {
    const bool writes = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
    if (!journal.armed || file == nullptr || !writes) {
        return;
    }
    if (sizeBefore < 0) {
        RecordInJournal(kJournalCreate, path);
    } else if (mode[0] == 'w') {
        RecordInJournal(kJournalTruncate, path);
    }
    JournalStream stream;
    stream.path = path;
    stream.append = mode[0] == 'a';
    stream.offset = stream.append && sizeBefore > 0 ? sizeBefore : 0;
    stream.convertsLineEnds = TextModeConvertsLineEnds() && std::strchr(mode, 'b') == nullptr;
    journal.streams[file] = stream;
}

// Records the first `size` bytes of `data`, just handed to the stream `file`,
// as they reach the file (text mode's line ends converted), when the journal
// follows that stream.
void JournalWritten(std::FILE* file, const void* data, std::size_t size) {
    const auto found = journal.streams.find(file);
    if (!journal.armed || found == journal.streams.end() || size == 0) {
        return;
    }
    JournalStream& stream = found->second;
    JournalRecord& record = RecordInJournal(kJournalWrite, stream.path);
    record.offset = stream.offset;
    record.append = stream.append;
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (stream.convertsLineEnds && bytes[i] == '\n') {
            record.bytes += '\r';
        }
        record.bytes += bytes[i];
    }
    stream.offset += static_cast<long long>(record.bytes.size());
}

// The path the stream `file` was opened by, or an empty text when the
// journal does not follow it.
std::string JournalStreamPath(std::FILE* file) {
    const auto found = journal.streams.find(file);
    return found == journal.streams.end() ? std::string() : found->second.path;
}

// The operations the seam counts, each failing when it is the one armed.

std::FILE* SeamOpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    if (FaultHere(kOpenOperation, reason)) {
        return nullptr;
    }
    if (!journal.armed) {
        return Beneath().openFileStream(path, mode, reason);
    }
    const long long sizeBefore = SizeOf(path);
    std::FILE* file = Beneath().openFileStream(path, mode, reason);
    JournalOpened(file, path, mode, sizeBefore);
    return file;
}

Status SeamCreateWorkFileBeside(const std::string& target, const std::string& likePath,
                                const char* mode, std::string& workPath, std::FILE*& file) {
    Status fault = FaultStatusHere(kOpenOperation);
    if (!IsOk(fault)) {
        file = nullptr;
        return fault;
    }
    Status made = Beneath().createWorkFileBeside(target, likePath, mode, workPath, file);
    JournalOpened(file, workPath, mode, -1);
    return made;
}

Status SeamCreateWorkFileIn(WritePlace& place, const std::string& likePath, const char* mode,
                            std::FILE*& file) {
    Status fault = FaultStatusHere(kOpenOperation);
    if (!IsOk(fault)) {
        file = nullptr;
        return fault;
    }
    Status made = Beneath().createWorkFileIn(place, likePath, mode, file);
    if (file != nullptr) {
        journal.workOffsets[place.workPath] = 0;
    }
    if (file != nullptr && place.unnamed && journal.armed) {
        // Made with no name: its writes are followed as those of a file there
        // already, which the link-in names.
        RecordInJournal(kJournalCreateUnnamed, place.workPath);
        JournalOpened(file, place.workPath, std::strchr(mode, 'b') != nullptr ? "r+b" : "r+", 0);
    } else {
        JournalOpened(file, place.workPath, mode, -1);
    }
    return made;
}

Status SeamCopyToWorkFileIn(const std::string& from, WritePlace& place) {
    const Status fault = FaultStatusHere(kCopyOperation);
    if (!IsOk(fault)) {
        return fault;
    }
    Status copied = Beneath().copyToWorkFileIn(from, place);
    RecordCopy(place.workPath, place.unnamed, from);
    return copied;
}

// Records `bytes` as written at the end of the work file of `place`.
void JournalWorkWritten(const WritePlace& place, std::string bytes) {
    if (!journal.armed || bytes.empty()) {
        return;
    }
    long long& offset = journal.workOffsets[place.workPath];
    JournalRecord& record = RecordInJournal(kJournalWrite, place.workPath);
    record.offset = offset;
    offset += static_cast<long long>(bytes.size());
    record.bytes = std::move(bytes);
}

Status SeamWriteToWorkFileIn(WritePlace& place, const char* data, std::size_t size) {
    const Status fault = FaultStatusHere(kWriteOperation);
    if (!IsOk(fault)) {
        const std::size_t half = faultPlan.shortWrite && size > 1 ? size / 2 : 0;
        if (half > 0 && IsOk(Beneath().writeToWorkFileIn(place, data, half))) {
            JournalWorkWritten(place, std::string(data, half));
        }
        return fault;
    }
    Status wrote = Beneath().writeToWorkFileIn(place, data, size);
    if (IsOk(wrote)) {
        JournalWorkWritten(place, std::string(data, size));
    }
    return wrote;
}

Status SeamCopyTailToWorkFileIn(const std::string& from, const FileIdentity& expected,
                                long long offset, WritePlace& place, bool& changed) {
    const Status fault = FaultStatusHere(kCopyOperation);
    if (!IsOk(fault)) {
        return fault;
    }
    Status copied = Beneath().copyTailToWorkFileIn(from, expected, offset, place, changed);
    if (IsOk(copied) && journal.armed) {
        const std::string whole = ContentOf(from);
        if (static_cast<long long>(whole.size()) > offset) {
            JournalWorkWritten(place, whole.substr(static_cast<std::size_t>(offset)));
        }
    }
    return copied;
}

// Not counted: one that fails leaves the work file empty, which the caller
// takes as a file system that cannot share blocks.
bool SeamCloneIntoWorkFileIn(const std::string& from, WritePlace& place) {
    const bool cloned = Beneath().cloneIntoWorkFileIn(from, place);
    if (cloned && journal.armed) {
        RecordInJournal(kJournalCopy, place.workPath).bytes = ContentOf(from);
        journal.workOffsets[place.workPath] = static_cast<long long>(ContentOf(from).size());
    }
    return cloned;
}

Status SeamCommitWorkFile(WritePlace& place, bool replace) {
    const Status fault = FaultStatusHere(kMoveOperation);
    return IsOk(fault) ? Beneath().commitWorkFile(place, replace) : fault;
}

Status SeamRemovePlacedFile(const WritePlace& place, bool& removed) {
    const Status fault = FaultStatusHere(kRemoveOperation);
    if (!IsOk(fault)) {
        return fault;
    }
    Status done = Beneath().removePlacedFile(place, removed);
    if (!IsOk(done)) {
        return done;
    }
    if (removed && journal.armed) {
        RecordInJournal(kJournalRemove, place.target);
    }
    return OkStatus();
}

Status SeamCloseStream(std::FILE* file) {
    if (file == faultPlan.failedStream) {
        faultPlan.failedStream = nullptr;
    }
    journal.streams.erase(file);
    Status closed = Beneath().closeStream(file);
    // The stream is closed even when the close is made to fail, so that a
    // failing close never leaks a handle.
    const Status fault = FaultStatusHere(kCloseOperation);
    return IsOk(fault) ? closed : fault;
}

Status SeamReadStream(std::FILE* file, void* data, std::size_t size, std::size_t& got) {
    Status fault = FaultStatusHere(kReadOperation);
    if (!IsOk(fault)) {
        faultPlan.failedStream = file;
        got = 0;
        return fault;
    }
    return Beneath().readStream(file, data, size, got);
}

bool SeamStreamHasError(std::FILE* file) {
    return Beneath().streamHasError(file) || (file != nullptr && file == faultPlan.failedStream);
}

// A write beneath the seam, recorded.
Status JournaledWrite(std::FILE* file, const void* data, std::size_t size, std::size_t& written) {
    Status wrote = Beneath().writeStream(file, data, size, written);
    JournalWritten(file, data, written);
    return wrote;
}

Status SeamWriteStream(std::FILE* file, const void* data, std::size_t size, std::size_t& written) {
    written = 0;
    const Status fault = FaultStatusHere(kWriteOperation);
    if (!IsOk(fault)) {
        if (faultPlan.shortWrite && size > 1) {
            // The half written is recorded; the fault is what the write says.
            IgnoreStatus(JournaledWrite(file, data, size / 2, written));
        }
        return fault;
    }
    return JournaledWrite(file, data, size, written);
}

Status SeamSyncStream(std::FILE* file) {
    const Status fault = FaultStatusHere(kSyncOperation);
    if (!IsOk(fault)) {
        return fault;
    }
    Status synced = Beneath().syncStream(file);
    if (!IsOk(synced)) {
        return synced;
    }
    if (journal.armed) {
        RecordInJournal(kJournalSyncData, JournalStreamPath(file));
    }
    return OkStatus();
}

Status SeamMoveFileOver(const std::string& from, const std::string& to) {
    const Status fault = FaultStatusHere(kMoveOperation);
    return IsOk(fault) ? Beneath().moveFileOver(from, to) : fault;
}

Status SeamMoveFileToNewName(const std::string& from, const std::string& to) {
    const Status fault = FaultStatusHere(kMoveOperation);
    return IsOk(fault) ? Beneath().moveFileToNewName(from, to) : fault;
}

Status SeamSyncDirectoryEntry(const std::string& path) {
    const Status fault = FaultStatusHere(kSyncOperation);
    return IsOk(fault) ? Beneath().syncDirectoryEntry(path) : fault;
}

Status SeamRemoveFileIfPresent(const std::string& path) {
    const Status fault = FaultStatusHere(kRemoveOperation);
    return IsOk(fault) ? Beneath().removeFileIfPresent(path) : fault;
}

// The steps, recorded when they succeed.

bool SeamRemoveWorkFileIn(const WritePlace& place) {
    const bool removed = Beneath().removeWorkFileIn(place);
    if (removed && journal.armed) {
        RecordInJournal(kJournalRemove, place.workPath);
    }
    return removed;
}

// The names in the directory of `target` (as RemoveStaleWorkFiles spells
// them) of work files made beside it.
std::set<std::string> WorkFilesBeside(const std::string& target) {
    const std::size_t cut = target.find_last_of(DirectorySeparator() == '\\' ? "\\/:" : "/");
    const std::string spelled = cut == std::string::npos ? "" : target.substr(0, cut + 1);
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(spelled.empty() ? "." : spelled, error)) {
        const std::string name = entry.path().filename().string();
        unsigned long process = 0;
        bool here = false;
        if (IsWorkFileNameOf(target, name, process, here)) {
            names.insert(spelled + name);
        }
    }
    return names;
}

int SeamRemoveStaleWorkFiles(const std::string& target, std::vector<LeftWorkFile>& left) {
    if (!journal.armed) {
        return Beneath().removeStaleWorkFiles(target, left);
    }
    const std::set<std::string> before = WorkFilesBeside(target);
    const int removed = Beneath().removeStaleWorkFiles(target, left);
    const std::set<std::string> after = WorkFilesBeside(target);
    for (const std::string& path : before) {
        if (after.count(path) == 0) {
            RecordInJournal(kJournalRemove, path);
        }
    }
    return removed;
}

Status SeamSyncFile(const std::string& path) {
    return Journalled(Beneath().syncFile(path), kJournalSyncData, path);
}

Status SeamRenameOver(const std::string& from, const std::string& to) {
    return Journalled(Beneath().renameOver(from, to), kJournalRename, from, to);
}

Status SeamRenameToNewName(const std::string& from, const std::string& to) {
    return Journalled(Beneath().renameToNewName(from, to), kJournalRename, from, to);
}

Status SeamSyncDirectory(const std::string& path) {
    return Journalled(Beneath().syncDirectory(path), kJournalSyncDirectory, path);
}

Status SeamRemoveFile(const std::string& path) {
    return Journalled(Beneath().removeFile(path), kJournalRemove, path);
}

Status SeamSyncWorkFile(const WritePlace& place) {
    return Journalled(Beneath().syncWorkFile(place), kJournalSyncData, place.workPath);
}

Status SeamMoveWorkFileIn(WritePlace& place, bool replace) {
    const bool unnamed = place.unnamed;
    Status moved = Beneath().moveWorkFileIn(place, replace);
    if (unnamed && !place.unnamed && journal.armed) {
        RecordInJournal(kJournalLinkIn, place.workPath);
    }
    if (IsOk(moved) && journal.armed) {
        RecordInJournal(kJournalRename, place.workPath, place.target);
    }
    return moved;
}

Status SeamSyncPlaceDirectory(const WritePlace& place) {
    return Journalled(Beneath().syncPlaceDirectory(place), kJournalSyncDirectory, place.target);
}

Status SeamTruncateFile(const std::string& path, long long size) {
    Status cut = Beneath().truncateFile(path, size);
    if (IsOk(cut) && journal.armed) {
        RecordInJournal(kJournalTruncate, path).offset = size;
    }
    return cut;
}

// The questions and the rest, passed on as they are.

Status PassStatFile(const std::string& path, PlatformFileStatus& status) {
    return Beneath().statFile(path, status);
}

std::string PassResolveTreatedPath(const std::string& path) {
    return Beneath().resolveTreatedPath(path);
}

PlaceFault PassResolvePlace(const std::string& path, WritePlace& place, std::string& reason) {
    return Beneath().resolvePlace(path, place, reason);
}

std::string PassWhyNoFileCanBeMadeIn(const WritePlace& place) {
    return Beneath().whyNoFileCanBeMadeIn(place);
}

bool PassPlaceHoldsName(const WritePlace& place, const std::string& resolved) {
    return Beneath().placeHoldsName(place, resolved);
}

Status PassStatStream(std::FILE* file, PlatformFileStatus& status) {
    return Beneath().statStream(file, status);
}

Status PassRewindStream(std::FILE* file) {
    return Beneath().rewindStream(file);
}

bool PassAppendWithoutMemory(const char* path, const char* bytes, std::size_t size) {
    return Beneath().appendWithoutMemory(path, bytes, size);
}

void PassForgetWorkFile(WritePlace& place) {
    Beneath().forgetWorkFile(place);
}

void PassReleasePlace(WritePlace& place) {
    Beneath().releasePlace(place);
}

constexpr FileSystem kFaultSeam = {
    .statFile = PassStatFile,
    .resolveTreatedPath = PassResolveTreatedPath,
    .resolvePlace = PassResolvePlace,
    .whyNoFileCanBeMadeIn = PassWhyNoFileCanBeMadeIn,
    .placeHoldsName = PassPlaceHoldsName,
    .openFileStream = SeamOpenFileStream,
    .readStream = SeamReadStream,
    .streamHasError = SeamStreamHasError,
    .rewindStream = PassRewindStream,
    .writeStream = SeamWriteStream,
    .closeStream = SeamCloseStream,
    .statStream = PassStatStream,
    .syncStream = SeamSyncStream,
    .appendWithoutMemory = PassAppendWithoutMemory,
    .createWorkFileBeside = SeamCreateWorkFileBeside,
    .moveFileOver = SeamMoveFileOver,
    .moveFileToNewName = SeamMoveFileToNewName,
    .syncDirectoryEntry = SeamSyncDirectoryEntry,
    .removeFileIfPresent = SeamRemoveFileIfPresent,
    .removeStaleWorkFiles = SeamRemoveStaleWorkFiles,
    .createWorkFileIn = SeamCreateWorkFileIn,
    .copyToWorkFileIn = SeamCopyToWorkFileIn,
    .commitWorkFile = SeamCommitWorkFile,
    .removePlacedFile = SeamRemovePlacedFile,
    .removeWorkFileIn = SeamRemoveWorkFileIn,
    .forgetWorkFile = PassForgetWorkFile,
    .releasePlace = PassReleasePlace,
    .writeToWorkFileIn = SeamWriteToWorkFileIn,
    .copyTailToWorkFileIn = SeamCopyTailToWorkFileIn,
    .cloneIntoWorkFileIn = SeamCloneIntoWorkFileIn,
    .syncFile = SeamSyncFile,
    .renameOver = SeamRenameOver,
    .renameToNewName = SeamRenameToNewName,
    .syncDirectory = SeamSyncDirectory,
    .removeFile = SeamRemoveFile,
    .syncWorkFile = SeamSyncWorkFile,
    .moveWorkFileIn = SeamMoveWorkFileIn,
    .syncPlaceDirectory = SeamSyncPlaceDirectory,
    .truncateFile = SeamTruncateFile,
};

// Installs the seam when it is not installed yet, over the table in place.
void InstallFaultSeam() {
    if (&InstalledFileSystem() != &kFaultSeam) {
        beneath = InstallFileSystem(&kFaultSeam);
    }
}

}  // namespace

void ArmFileFault(long failAt, bool shortWrite) {
    InstallFaultSeam();
    faultPlan = FileFaultPlan{failAt, 0, 0, shortWrite, kNoFileOperation, nullptr};
}

void AlsoFailFileOperation(long alsoAt) {
    faultPlan.alsoFailAt = alsoAt;
}

long FileOperationCount() {
    return faultPlan.count;
}

FileOperation FaultedOperation() {
    return faultPlan.faulted;
}

void ArmFileJournal(bool armed) {
    InstallFaultSeam();
    if (armed) {
        journal.records.clear();
    }
    journal.streams.clear();
    journal.workOffsets.clear();
    journal.armed = armed;
}

const std::vector<JournalRecord>& FileJournal() {
    return journal.records;
}

void PutFaultSeamOver(const FileSystem& table) {
    InstallFaultSeam();
    beneath = &table;
}
