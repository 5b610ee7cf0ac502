// The test-only fault seam of the file operations in file_ops.h: makes any
// single one of them fail as it would on a real fault, so tests can walk a
// whole check through every failure point, and records, while a test arms
// it, every operation that changes what is stored (the journal below), so
// that tests can replay them onto a model of a file system that loses power.
// Tests arm and read it; the file operations alone call the hooks at the end,
// and other product code never calls anything here.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// After this call, the `failAt`-th file operation from now on (counting from
// 1) fails as it would on a real fault: an open returns null, a read delivers
// nothing, a copy or move leaves the target alone, each with the reason the
// system gives an I/O error. The operations counted are OpenFileStream,
// CreateWorkFileBeside, CloseFileStream, ReadStreamBytes, WriteStreamBytes,
// CopyFileOver, MoveFileOver, MoveFileToNewName, SyncFileStream,
// SyncDirectoryEntry and RemoveFileIfPresent; the questions about a file
// (StatFile, FileExists, IsSameFile, ResolveTreatedPath and the like),
// RemoveStaleWorkFiles, TruncateFileTo and AppendWithoutMemory are not. With
// `shortWrite`, a failing write first writes half of its bytes, as a full
// disk does. 0 disarms.
void ArmFileFault(long failAt, bool shortWrite);

// Number of file operations since the last ArmFileFault call.
long FileOperationCount();

// The kinds of file operation, as the fault seam tells them apart.
enum FileOperation : int {
    kNoFileOperation = -1,
    kOpenOperation,
    kCloseOperation,
    kReadOperation,
    kWriteOperation,
    kCopyOperation,
    kMoveOperation,
    kRemoveOperation,
    kSyncOperation,
};

// The kind of the operation the armed fault hit, or kNoFileOperation when it
// has not fired.
FileOperation FaultedOperation();

// The journal of the seam: while armed, every file operation that changes
// what is stored (all but AppendWithoutMemory, which may not allocate) is
// recorded in the order it was made, with what a model of a file system
// needs to replay it, so that tests can work out every state a power cut may
// leave. Disarmed it records nothing and costs one test of a flag per
// operation.
enum JournalKind : int {
    kJournalCreate,         // `path` made, empty: a work file, or a file opened to write
    kJournalWrite,          // `bytes` written to `path` at `offset`
    kJournalCopy,           // `bytes` copied inside the system into the new `path` from 0
    kJournalSyncData,       // the data of `path` put on stable storage
    kJournalSyncDirectory,  // the entries of `path`'s directory put on stable storage
    kJournalRename,         // `path` moved over `to`
    kJournalRemove,         // `path` removed
    kJournalTruncate,       // `path` cut (or grown) to `offset` bytes
    kJournalCreateUnnamed,  // a work file made empty with no name, to be named `path`
    kJournalLinkIn,         // the unnamed work file given its name `path`
};

struct JournalRecord {
    JournalKind kind = kJournalCreate;
    std::string path = {};   // the file changed; the source of a rename
    std::string to = {};     // the target of a rename
    std::string bytes = {};  // written or copied, as they reach the file (line ends converted)
    long long offset = 0;    // where written bytes start; the size of a truncate
    bool append = false;     // a write to a stream opened to append at the end
    long operation = 0;      // FileOperationCount() when it was made, to aim a fault at it
};

// Arms (true: empties the journal first) or disarms (false: keeps what was
// recorded) the journal. Paths are recorded as they were given to the seam.
void ArmFileJournal(bool armed);

// The records made since the journal was last armed.
const std::vector<JournalRecord>& FileJournal();

// The hooks the file operations call to be counted and recorded. None of
// them changes a file.

// Counts one file operation of the kind `operation` and answers whether it is
// the one the armed fault makes fail; `reason` is then set to the system's
// reason for an I/O error, and the kind is kept for FaultedOperation.
bool FaultHere(FileOperation operation, std::string& reason);

// Whether a failing write is to write half of its bytes first (ArmFileFault's
// `shortWrite`).
bool FaultWritesHalf();

// Marks `file` as the stream whose read the fault made fail, so that
// FaultFailedRead answers true for it until it is closed.
void NoteFaultedRead(std::FILE* file);

// Whether `file` is the stream whose read the fault made fail.
bool FaultFailedRead(std::FILE* file);

// Forgets the stream `file`, which is being closed: it is no longer the one
// whose read failed, nor one the journal follows.
void ForgetStream(std::FILE* file);

// Whether the journal is armed. The hooks below record nothing while it is
// not, but callers test this first so that a disarmed journal costs no look
// at the disk.
bool JournalArmed();

// Records, while armed, one operation of the kind `kind` on `path` (and `to`,
// for a rename) and returns the record, for the caller to complete (the
// bytes of a copy, the size of a truncate). Disarmed, returns a scratch
// record that is kept nowhere.
JournalRecord& RecordInJournal(JournalKind kind, const std::string& path,
                               const std::string& to = "");

// Records, while armed, that the platform half removed the file `path` on
// its own.
void JournalRemovedFile(const std::string& path);

// Notes the stream `file`, just opened by `path` with the `fopen` mode `mode`,
// when it may write; `sizeBefore` is the file's size before the open (-1:
// there was none). An open that made the file or emptied it is recorded as
// such. A null `file` is ignored.
void JournalOpened(std::FILE* file, const std::string& path, const char* mode,
                   long long sizeBefore);

// Records the first `size` bytes of `data`, just handed to the stream `file`,
// as they reach the file (text mode's line ends converted), when the journal
// follows that stream.
void JournalWritten(std::FILE* file, const void* data, std::size_t size);

// The path the stream `file` was opened by, or an empty text when the
// journal does not follow it.
std::string JournalStreamPath(std::FILE* file);

// The size of the file at `path`, or -1 when there is none, asked past the
// seam.
long long JournalSizeOf(const std::string& path);

// The whole content of `path` as it is now, read past the seam; empty when
// it cannot be read.
std::string JournalContentOf(const std::string& path);
