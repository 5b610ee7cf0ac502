// The fault seam of the file operations in file_ops.h, for tests: a file
// system (platform/file_system.h) installed over the one beneath it (the
// system's, or the files in memory of memory_files.h) that makes any single
// operation fail as it would on a real fault, so tests can walk a whole check
// through every failure point, and records, while a test arms it, every step
// that changes what is stored (the journal below), so that tests can replay
// them onto a model of a file system that loses power. Arming either
// installs it; it then stays installed, passing every operation on while
// nothing is armed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// After this call, the `failAt`-th file operation from now on (counting from
// 1) fails as it would on a real fault: an open returns null, a read delivers
// nothing, a copy or move leaves the target alone, each with the reason the
// system gives an I/O error. The operations counted are OpenFileStream,
// CreateWorkFileBeside, PrepareWorkFile, CopyIntoWorkFile, WriteIntoWorkFile,
// CopyTailIntoWorkFile, CommitWorkFile,
// RemovePlacedFile, CloseFileStream, ReadStreamBytes, WriteStreamBytes,
// MoveFileOver, MoveFileToNewName, SyncFileStream,
// SyncDirectoryEntry and RemoveFileIfPresent; the questions about a file
// (StatFile, FileExists, IsSameFile, StreamIdentity, ResolveTreatedPath and
// the like),
// RemoveStaleWorkFiles, TruncateFileTo and AppendWithoutMemory are not. With
// `shortWrite`, a failing write first writes half of its bytes, as a full
// disk does. 0 disarms.
void ArmFileFault(long failAt, bool shortWrite);

// After ArmFileFault, the `alsoAt`-th file operation from the arming on
// fails as well (0: none), so that a test can reach the clean-up after a
// first failure and make it fail too. FaultedOperation then tells the later
// of the two that fired.
void AlsoFailFileOperation(long alsoAt);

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
// recorded in the order it was made, step by step as the system's file
// system makes it, with what a model of a file system needs to replay it, so
// that tests can work out every state a power cut may leave. Disarmed it
// records nothing.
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

struct FileSystem;

// Puts the seam over `beneath`, installing it if it is not yet: every
// operation it does not make fail goes on to `beneath` from now on.
void PutFaultSeamOver(const FileSystem& beneath);
