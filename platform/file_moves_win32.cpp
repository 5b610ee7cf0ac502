#include "platform/file_moves.h"

#include "platform/file_moves_win32.h"

#include "platform/file_handles_win32.h"
#include "platform/work_files.h"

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

// Whether the file of `attributes` may be replaced by the work file `from`
// (held by `held`, when valid), which is given the attributes of it that an
// owner sets. Fails when it is read-only or the attributes could not be
// given.
Status PrepareReplacement(DWORD attributes, HANDLE held, const std::string& from = "") {
    // A read-only file is never replaced on Windows. Checked here rather than
    // left to the call, since not every implementation of it refuses.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return StatusOf(kStatusFailed, SystemErrorText(ERROR_ACCESS_DENIED));
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kKeptAttributes) == 0) {
        return OkStatus();
    }
    return KeepAttributes(from, held, attributes & kKeptAttributes);
}

// PrepareReplacement for the file `name` of the open `folder`, looked at
// there.
Status PrepareReplacementIn(HANDLE folder, const std::string& name, HANDLE held) {
    PlatformFileStatus found;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    if (!StatInFolder(folder, name, found, attributes)) {
        return StatusOf(kStatusFailed, SystemErrorText(ERROR_ACCESS_DENIED));
    }
    return PrepareReplacement(attributes, held);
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
    const Status prepared = PrepareReplacement(GetFileAttributesA(to.c_str()), held, from);
    return IsOk(prepared) ? MoveOverOpenFile(from, held, to) : prepared;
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

namespace {

// The answers of a file system that keeps a single name per file, to a
// second one asked for.
bool NoSecondNames(long status) {
    switch (static_cast<unsigned long>(status)) {
        case 0xC0000002UL:  // STATUS_NOT_IMPLEMENTED
        case 0xC0000003UL:  // STATUS_INVALID_INFO_CLASS
        case 0xC000000DUL:  // STATUS_INVALID_PARAMETER
        case 0xC0000010UL:  // STATUS_INVALID_DEVICE_REQUEST
        case 0xC00000BBUL:  // STATUS_NOT_SUPPORTED
            return true;
        default:
            return false;
    }
}

constexpr unsigned long kNameCollision = 0xC0000035UL;  // STATUS_OBJECT_NAME_COLLISION

// A failed file step for the native status `status`.
Status FailedWith(long status) {
    return StatusOf(kStatusFailed, SystemErrorText(ErrorOfStatus(status)));
}

// The last part of the path `path`.
std::string LastPart(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Gives the work file `held` a second name in `folder` that no file has, a
// work file's name beside `to`, in `second`. The status of the last try.
long LinkSecondName(HANDLE held, HANDLE folder, const std::string& to, std::string& second) {
    long status = static_cast<long>(kNameCollision);
    const auto process = static_cast<unsigned long>(GetCurrentProcessId());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        second = LastPart(WorkFileName(to, process, attempt));
        status = SetNameInFolder(held, folder, second, true, false);
        if (static_cast<unsigned long>(status) != kNameCollision) {
            return status;
        }
    }
    return status;
}

// Renames the open `file` to `name` in the open `folder`, replacing a file
// there when `replace`, waiting for its readers as MoveOverOpenFile does
// (when `replace`). A file `doomed` to go with its handle has that taken
// off for each try and put back when the try fails.
Status RenameInFolder(HANDLE file, HANDLE folder, const std::string& name, bool replace,
                      bool doomed) {
    for (int attempt = 0;; ++attempt) {
        if (doomed && !SetDeleteOnClose(file, false)) {
            return LastErrorStatus();
        }
        const long status = SetNameInFolder(file, folder, name, false, replace);
        if (StatusSucceeded(status)) {
            return OkStatus();
        }
        if (doomed) {
            SetDeleteOnClose(file, true);
        }
        const DWORD error = ErrorOfStatus(status);
        if (!replace || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            attempt == kOpenFileRetries) {
            return FailedWith(status);
        }
        Sleep(kOpenFileRetryMs);
    }
}

// Renames the file `second` of `folder` to `name` there, replacing the file
// of that name; `second` is removed when it cannot be.
Status RenameSecondOver(HANDLE folder, const std::string& second, const std::string& name) {
    HANDLE file = INVALID_HANDLE_VALUE;
    const long opened = OpenInFolder(folder, second, DELETE, FILE_OPEN, 0, file);
    if (!StatusSucceeded(opened)) {
        return FailedWith(opened);
    }
    const Status renamed = RenameInFolder(file, folder, name, true, false);
    if (!IsOk(renamed)) {
        SetDeleteOnClose(file, true);
    }
    CloseHandle(file);
    return renamed;
}

}  // namespace

Status LinkHeldFile(HANDLE held, HANDLE folder, const std::string& name, const std::string& to,
                    bool replace, bool& unsupported) {
    unsupported = false;
    if (replace) {
        const Status prepared = PrepareReplacementIn(folder, name, held);
        if (!IsOk(prepared)) {
            return prepared;
        }
    }
    long status = SetNameInFolder(held, folder, name, true, false);
    if (replace && static_cast<unsigned long>(status) == kNameCollision) {
        // A file is there to be replaced. A second name given in place of a
        // file is no one step where the file system removes the file first
        // (Wine does, and a reader then finds no file), so the work file is
        // given a second work name, which it keeps when the process is
        // killed in the moment before its rename over the file.
        std::string second;
        status = LinkSecondName(held, folder, to, second);
        if (StatusSucceeded(status)) {
            return RenameSecondOver(folder, second, name);
        }
    }
    if (StatusSucceeded(status)) {
        return OkStatus();
    }
    unsupported = NoSecondNames(status);
    return FailedWith(status);
}

Status RenameHeldFile(HANDLE held, HANDLE folder, const std::string& name, bool replace) {
    if (replace) {
        const Status prepared = PrepareReplacementIn(folder, name, held);
        if (!IsOk(prepared)) {
            return prepared;
        }
    }
    return RenameInFolder(held, folder, name, replace, true);
}
