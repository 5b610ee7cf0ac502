// The test-only fault seam of the file operations in file_ops.h: makes any
// single one of them fail as it would on a real fault, so tests can walk a
// whole check through every failure point. Product code never calls these.
#pragma once

// After this call, the `failAt`-th file operation from now on (counting from
// 1, every function of file_ops.h except FileExists) fails as it would on a
// real fault: an open returns null, a read delivers nothing, a copy or move
// leaves the target alone. With `shortWrite`, a failing write first writes
// half of its bytes, as a full disk does. 0 disarms.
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
