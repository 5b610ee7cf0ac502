#include "platform/file_ops.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_fault.h"
#include "platform/file_system.h"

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

// The reason of the last failure, for FileErrorText().
std::string lastFileError;

// Counts one operation and answers whether it is the one that must fail.
bool FaultHere(FileOperation operation) {
    ++faultPlan.count;
    if (faultPlan.failAt == 0 || faultPlan.count != faultPlan.failAt) {
        return false;
    }
    faultPlan.faulted = operation;
    NoteFileError(std::strerror(EIO));
    return true;
}

}  // namespace

void ArmFileFault(long failAt, bool shortWrite) {
    faultPlan = FileFaultPlan{failAt, 0, shortWrite, kNoFileOperation, nullptr};
}

long FileOperationCount() {
    return faultPlan.count;
}

FileOperation FaultedOperation() {
    return faultPlan.faulted;
}

void NoteFileError(const std::string& reason) {
    lastFileError = reason;
}

std::string FileErrorText() {
    return lastFileError;
}

std::string FileErrorSince(const FileErrorWatch& watch, int error) {
    const std::string after = FileErrorText();
    if (!after.empty() && after != watch.before) {
        return after;
    }
    return error != 0 ? std::strerror(error) : "unknown error";
}

bool StatFile(const std::string& path, FileStatus& status) {
    PlatformFileStatus found;
    const bool told = PlatformStatFile(path, found);
    status = told ? found.status : FileStatus{};
    return told;
}

std::FILE* OpenFileStream(const std::string& path, const char* mode) {
    if (FaultHere(kOpenOperation)) {
        errno = EIO;
        return nullptr;
    }
    return PlatformOpenFileStream(path, mode);
}

std::FILE* CreateWorkFileStream(const std::string& workPath, const std::string& likePath,
                                const char* mode) {
    if (FaultHere(kOpenOperation)) {
        errno = EIO;
        return nullptr;
    }
    return PlatformCreateWorkFileStream(workPath, likePath, mode);
}

bool CloseFileStream(std::FILE* file) {
    if (file == nullptr) {
        return true;
    }
    if (file == faultPlan.failedStream) {
        faultPlan.failedStream = nullptr;
    }
    const bool closed = std::fclose(file) == 0;
    if (!closed) {
        // A full disk often shows first when the buffer is flushed here.
        NoteFileError(std::strerror(errno));
    }
    // The stream is closed even when the close is made to fail, so that a
    // failing close never leaks a handle.
    return !FaultHere(kCloseOperation) && closed;
}

std::size_t ReadStreamBytes(std::FILE* file, void* data, std::size_t size) {
    if (FaultHere(kReadOperation)) {
        faultPlan.failedStream = file;
        return 0;
    }
    return std::fread(data, 1, size, file);
}

bool StreamHasError(std::FILE* file) {
    return std::ferror(file) != 0 || (file != nullptr && file == faultPlan.failedStream);
}

bool WriteStreamBytes(std::FILE* file, const void* data, std::size_t size) {
    if (FaultHere(kWriteOperation)) {
        if (faultPlan.shortWrite && size > 1) {
            std::fwrite(data, 1, size / 2, file);
        }
        return false;
    }
    if (std::fwrite(data, 1, size, file) != size) {
        NoteFileError(std::strerror(errno));
        return false;
    }
    return true;
}

namespace {

// Where the copy of `to`'s target is written before it is moved over it.
std::string WorkPathFor(const std::string& target) {
    return target + ".tmp";
}

// Moves the finished work file over `target`, or removes it when the copy is
// not `done` or the move fails, keeping the reason of the failure.
bool MoveWorkFileOver(bool done, const std::string& work, const std::string& target) {
    if (done && PlatformMoveFileOver(work, target)) {
        return true;
    }
    const std::string reason = FileErrorText();
    std::remove(work.c_str());
    NoteFileError(reason);
    return false;
}

// CopyFileOver's work, outside the fault seam.
bool CopyFileOverNow(const std::string& from, const std::string& to) {
    if (to.empty()) {
        NoteFileError(std::strerror(ENOENT));
        return false;
    }
    const std::string target = ResolveTreatedPath(to);
    FileStatus status;
    if (StatFile(target, status) && status.exists && !status.regular) {
        NoteFileError(kNotRegularFileText);
        return false;
    }
    // Copying a file over itself would empty it before it is read.
    if (IsSameFile(from, target)) {
        return true;
    }
    const std::string work = WorkPathFor(target);
    return MoveWorkFileOver(PlatformCopyToWorkFile(from, work, target), work, target);
}

}  // namespace

bool CopyFileOver(const std::string& from, const std::string& to) {
    if (FaultHere(kCopyOperation)) {
        return false;
    }
    return CopyFileOverNow(from, to);
}

void StartCopyAhead(const std::string& from, const std::string& to, CopyAhead& ahead) {
    ahead = CopyAhead{from, to, "", nullptr};
    if (to.empty()) {
        return;
    }
    const std::string target = ResolveTreatedPath(to);
    FileStatus source;
    FileStatus status;
    if (!StatFile(from, source) || !source.regular || !StatFile(target, status) ||
        (status.exists && !status.regular) || IsSameFile(from, target)) {
        return;
    }
    ahead.target = target;
    ahead.job = PlatformStartCopyAhead(from, WorkPathFor(target), target);
}

bool FinishCopyAhead(CopyAhead& ahead, bool keep) {
    const CopyAhead done = ahead;
    ahead = CopyAhead{};
    if (done.job == nullptr) {
        return !keep || CopyFileOver(done.from, done.to);
    }
    const std::string work = WorkPathFor(done.target);
    if (!keep || FaultHere(kCopyOperation)) {
        const std::string reason = FileErrorText();
        PlatformFinishCopyAhead(done.job, done.from, work, false);
        std::remove(work.c_str());
        NoteFileError(reason);
        return !keep;
    }
    // What `to` names may have changed while the copy ran (a link made, the
    // file swapped for the source): the copy then starts again as
    // CopyFileOver makes it, from the names as they are now.
    FileStatus status;
    const bool unchanged = ResolveTreatedPath(done.to) == done.target &&
                           StatFile(done.target, status) && (!status.exists || status.regular) &&
                           !IsSameFile(done.from, done.target);
    if (PlatformFinishCopyAhead(done.job, done.from, work, unchanged) && unchanged) {
        return MoveWorkFileOver(true, work, done.target);
    }
    std::remove(work.c_str());
    return CopyFileOverNow(done.from, done.to);
}

bool MoveFileOver(const std::string& from, const std::string& to) {
    return !FaultHere(kMoveOperation) && PlatformMoveFileOver(from, to);
}

bool RemoveFileIfPresent(const std::string& path) {
    if (FaultHere(kRemoveOperation)) {
        return false;
    }
    if (std::remove(path.c_str()) == 0) {
        return true;
    }
    return !FileExists(path);
}

long long FileSizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

bool TruncateFileTo(const std::string& path, long long size) {
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    return !error;
}

bool FileExists(const std::string& path) {
    FileStatus status;
    return StatFile(path, status) && status.exists;
}

bool IsSameFile(const std::string& a, const std::string& b) {
    PlatformFileStatus first;
    PlatformFileStatus second;
    return PlatformStatFile(a, first) && first.identified && PlatformStatFile(b, second) &&
           second.identified && first.volume == second.volume && first.index == second.index;
}

std::string ResolveTreatedPath(const std::string& path) {
    return PlatformResolveTreatedPath(path);
}
