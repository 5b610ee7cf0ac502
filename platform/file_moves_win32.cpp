#include "platform/file_moves.h"

#include "platform/file_moves_win32.h"

#include "platform/file_handles_win32.h"

namespace {

// The attributes a file's owner sets and a replacement must keep.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A file that another process holds open cannot be renamed over until it is
// closed: the move is refused as access denied or a sharing violation. The
// readers of a kit hold it for milliseconds, so the move is tried again for
// a bounded time before that answer stands.
constexpr DWORD kOpenFileRetryMs = 10;
constexpr int kOpenFileRetries = 300;

// One try of a move with `flags`: the work file `held` (when valid) may be
// opened by name for it, and is set to be removed on its close again when
// the try fails. False with the system's error in GetLastError().
bool TryMove(const std::string& from, HANDLE held, const std::string& to, DWORD flags) {
    if (held != INVALID_HANDLE_VALUE && !SetDeleteOnClose(held, false)) {
        return false;
    }
    if (MoveFileExA(from.c_str(), to.c_str(), flags) != 0) {
        return true;
    }
    const DWORD error = GetLastError();
    if (held != INVALID_HANDLE_VALUE) {
        SetDeleteOnClose(held, true);
    }
    SetLastError(error);
    return false;
}

Status MoveOverOpenFile(const std::string& from, HANDLE held, const std::string& to) {
    for (int attempt = 0;; ++attempt) {
        if (TryMove(from, held, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return OkStatus();
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            attempt == kOpenFileRetries) {
            return StatusOf(kStatusFailed, SystemErrorText(error));
        }
        Sleep(kOpenFileRetryMs);
    }
}

// Gives the work file `from` (held by `held`, when valid) the `attributes`
// of the file it replaces that an owner sets.
Status KeepAttributes(const std::string& from, HANDLE held, DWORD attributes) {
    if (held != INVALID_HANDLE_VALUE) {
        FILE_BASIC_INFO basic{};
        if (GetFileInformationByHandleEx(held, FileBasicInfo, &basic, sizeof basic) == 0) {
            return LastErrorStatus();
        }
        basic.FileAttributes = (basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | attributes;
        if (SetFileInformationByHandle(held, FileBasicInfo, &basic, sizeof basic) == 0) {
            return LastErrorStatus();
        }
        return OkStatus();
    }
    const DWORD now = GetFileAttributesA(from.c_str());
    if (now == INVALID_FILE_ATTRIBUTES ||
        SetFileAttributesA(from.c_str(), (now & ~FILE_ATTRIBUTE_NORMAL) | attributes) == 0) {
        return LastErrorStatus();
    }
    return OkStatus();
}

}  // namespace

Status PlatformSyncFile(const std::string& path) {
    // Flushing needs write access to the file.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return LastErrorStatus();
    }
    const Status flushed = FlushHandle(file);
    CloseHandle(file);
    return flushed;
}

// A move made with MOVEFILE_WRITE_THROUGH returns once it is on the disk;
// the file itself is flushed so that its new name and size are on the disk
// too.
Status PlatformSyncDirectoryEntry(const std::string& path) {
    return PlatformSyncFile(path);
}

// An existing `to` is replaced by one rename with MOVEFILE_REPLACE_EXISTING,
// so that a reader opening `to` at any moment finds the old file or the new
// one, never none (a replacement that keeps the old file's identity takes
// several steps on some implementations, and a check opening the kit between
// them found no file). The attributes the owner set on the old file are put
// on the new one before the move, as the POSIX side gives the work file the
// old file's permission bits; its access comes from the directory, like any
// new file's there. Moving across volumes is not allowed, since a copy is not
// one step; the work files this serves always sit beside their target.
Status PlatformMoveFileOver(const std::string& from, const std::string& to) {
    return MoveHeldFileOver(from, INVALID_HANDLE_VALUE, to);
}

Status MoveHeldFileOver(const std::string& from, HANDLE held, const std::string& to) {
    const DWORD attributes = GetFileAttributesA(to.c_str());
    // A read-only file is never replaced on Windows. Checked here rather than
    // left to the call, since not every implementation of it refuses.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return StatusOf(kStatusFailed, SystemErrorText(ERROR_ACCESS_DENIED));
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKeptAttributes) != 0) {
        const Status kept = KeepAttributes(from, held, attributes & kKeptAttributes);
        if (!IsOk(kept)) {
            return kept;
        }
    }
    return MoveOverOpenFile(from, held, to);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists, in the
// same call that makes it.
Status PlatformMoveFileToNewName(const std::string& from, const std::string& to) {
    return MoveHeldFileToNewName(from, INVALID_HANDLE_VALUE, to);
}

Status MoveHeldFileToNewName(const std::string& from, HANDLE held, const std::string& to) {
    if (!TryMove(from, held, to, MOVEFILE_WRITE_THROUGH)) {
        return LastErrorStatus();
    }
    return OkStatus();
}
