#include "platform/file_moves.h"

#include "platform/file_handles_win32.h"
#include "platform/file_status.h"

namespace {

// The attributes a file's owner sets and a replacement must keep.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

bool PlatformSyncFile(const std::string& path, std::string& reason) {
    // Flushing needs write access to the file.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteLastError(reason);
        return false;
    }
    const bool flushed = FlushHandle(file, reason);
    CloseHandle(file);
    return flushed;
}

// A move made with MOVEFILE_WRITE_THROUGH returns once it is on the disk,
// and ReplaceFileA keeps the replaced file's entry; the file itself is
// flushed so that its new name and size are on the disk too.
bool PlatformSyncDirectoryEntry(const std::string& path, std::string& reason) {
    return PlatformSyncFile(path, reason);
}

// An existing `to` is replaced with ReplaceFileA, which gives the new file
// the old one's identity: its access rights, creation time, attributes and
// short name. Where that call cannot do it (it is given full paths, which
// some implementations need, and may still refuse), a rename does the move;
// either way the attributes are then set again, in case the move kept fewer.
// A `to` that does not exist is made by the rename. Moving across volumes is
// not allowed, since a copy is not one step; the work files this serves
// always sit beside their target.
bool PlatformMoveFileOver(const std::string& from, const std::string& to, std::string& reason) {
    const DWORD attributes = GetFileAttributesA(to.c_str());
    // A read-only file is never replaced on Windows. Checked here rather than
    // left to the calls, since not every implementation of them refuses.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        reason = SystemErrorText(ERROR_ACCESS_DENIED);
        return false;
    }
    bool moved = false;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        moved = ReplaceFileA(PlatformFullPath(to).c_str(), PlatformFullPath(from).c_str(), nullptr,
                             REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                             nullptr, nullptr) != 0;
        // Any failure but one leaves both files as they were; that one has
        // taken the old file away already, leaving the new one under its
        // work name. The rename below finishes the move in both cases.
    }
    if (!moved && MoveFileExA(from.c_str(), to.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        NoteLastError(reason);
        return false;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    const DWORD now = GetFileAttributesA(to.c_str());
    if (now != INVALID_FILE_ATTRIBUTES &&
        (now & kKeptAttributes) != (attributes & kKeptAttributes)) {
        const DWORD wanted = (now & (FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY)) |
                             (attributes & kKeptAttributes);
        SetFileAttributesA(to.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL);
    }
    return true;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists, in the
// same call that makes it.
bool PlatformMoveFileToNewName(const std::string& from, const std::string& to,
                               std::string& reason) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
        NoteLastError(reason);
        return false;
    }
    return true;
}
