#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace {

// Files are shared as POSIX shares them: others may read, write, rename and
// remove a file this process has open, so that a reader never stops a check
// from moving its work file over the file read.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's text for the error `code`, without its closing period and
// line end.
std::string SystemErrorText(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length != 0 && text != nullptr ? std::string(text, length)
                                                        : "error " + std::to_string(code);
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

// Sets `reason` to the system's wording of the last failed system call,
// right after it.
void NoteLastError(std::string& reason) {
    reason = SystemErrorText(GetLastError());
}

// How to open a file for a C `fopen` mode: the access asked for, what to do
// when the file exists or not, whether the mode empties it, and the C
// library's flags for the descriptor. `valid` is false for a mode that is
// not one.
struct OpenMode {
    DWORD access = 0;
    DWORD disposition = 0;
    bool truncate = false;
    int libraryFlags = 0;
    bool valid = false;
};

OpenMode ModeOf(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    // Text mode unless the mode asks for bytes, as fopen's default is.
    const int translation = std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT;
    const DWORD writing = update ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    const int writeFlags = update ? _O_RDWR : _O_WRONLY;
    switch (mode[0]) {
        case 'r':
            return {update ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING, false,
                    (update ? _O_RDWR : _O_RDONLY) | translation, true};
        case 'w':
            // Opened as it is and emptied once known to be a regular file;
            // CREATE_ALWAYS would also empty a device and drop attributes.
            return {writing, OPEN_ALWAYS, true, writeFlags | translation, true};
        case 'a':
            return {writing, OPEN_ALWAYS, false, writeFlags | _O_APPEND | translation, true};
        default:
            return {};
    }
}

// Whether the open `file` is a regular file: one on a disk (not a console,
// printer, serial line or pipe) that is no directory.
bool IsRegularHandle(HANDLE file) {
    if (GetFileType(file) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(file, &information) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A stream with `mode` over the open `file`, which it then owns; null with
// `reason` set (and the handle closed) when none can be made.
std::FILE* StreamOnHandle(HANDLE file, int libraryFlags, const char* mode, std::string& reason) {
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), libraryFlags);
    if (descriptor < 0) {
        reason = std::strerror(errno);
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, mode);
    if (stream == nullptr) {
        reason = std::strerror(errno);
        _close(descriptor);
    }
    return stream;
}

// What GetFileAttributesExA tells of `path`, for a file that cannot be
// opened even to look at it: no identity then.
bool StatByAttributes(const std::string& path, PlatformFileStatus& status, std::string& reason) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) == 0) {
        NoteLastError(reason);
        return false;
    }
    status.status.exists = true;
    status.status.regular =
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    if (status.status.regular) {
        status.status.size = static_cast<long long>(
            (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    }
    return true;
}

}  // namespace

// The file is opened to look at it, with no access asked for: that follows
// symlinks (GetFileAttributesExA alone would describe the link) and gives the
// file's identity, and it works whatever the file's permissions.
bool PlatformStatFile(const std::string& path, PlatformFileStatus& status, std::string& reason) {
    status = PlatformFileStatus{};
    const HANDLE file = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        return StatByAttributes(path, status, reason);
    }
    status.status.exists = true;
    BY_HANDLE_FILE_INFORMATION information;
    const bool described = GetFileInformationByHandle(file, &information) != 0;
    status.status.regular = described && GetFileType(file) == FILE_TYPE_DISK &&
                            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (described) {
        status.identified = true;
        status.volume = information.dwVolumeSerialNumber;
        status.index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                       information.nFileIndexLow;
        if (status.status.regular) {
            status.status.size = static_cast<long long>(
                (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                information.nFileSizeLow);
        }
    }
    CloseHandle(file);
    return true;
}

std::FILE* PlatformOpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    const OpenMode open = ModeOf(mode);
    if (!open.valid) {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    const HANDLE file = CreateFileA(path.c_str(), open.access, kShareAll, nullptr, open.disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteLastError(reason);
        return nullptr;
    }
    if (!IsRegularHandle(file)) {
        CloseHandle(file);
        reason = kNotRegularFileText;
        return nullptr;
    }
    if (open.truncate && SetEndOfFile(file) == 0) {
        NoteLastError(reason);
        CloseHandle(file);
        return nullptr;
    }
    return StreamOnHandle(file, open.libraryFlags, mode, reason);
}

namespace {

// A new work file beside `target` made with `make` under a name no file
// has, as CreateWorkFileBeside describes it; `make` must refuse a name that
// exists. Sets `workPath` to the name made. Returns false with `reason` set,
// leaving no file under any name tried.
template <typename Make>
bool MakeWorkFile(const std::string& target, std::string& workPath, std::string& reason,
                  Make make) {
    workPath.clear();
    const auto process = static_cast<unsigned long>(GetCurrentProcessId());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = WorkFileName(target, process, attempt);
        if (make(name)) {
            workPath = name;
            return true;
        }
        // A name some other file holds is passed over, never replaced.
        if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) {
            continue;
        }
        NoteLastError(reason);
        // What a failed copy may have left under the name is this process's
        // own.
        DeleteFileA(name.c_str());
        return false;
    }
    NoteLastError(reason);
    return false;
}

}  // namespace

// Windows files carry no POSIX permission bits; a work file gets the
// directory's inherited access like any new file there, and the file that
// replaces the original keeps the original's access and attributes through
// PlatformMoveFileOver. The file is created exclusively (CREATE_NEW).
std::FILE* PlatformCreateWorkFile(const std::string& target, const std::string&, const char* mode,
                                  std::string& workPath, std::string& reason) {
    const OpenMode open = ModeOf(mode);
    if (!open.valid || mode[0] != 'w') {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    const bool made = MakeWorkFile(target, workPath, reason, [&](const std::string& name) {
        file = CreateFileA(name.c_str(), open.access, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        return file != INVALID_HANDLE_VALUE;
    });
    if (!made) {
        return nullptr;
    }
    std::FILE* stream = StreamOnHandle(file, open.libraryFlags, mode, reason);
    if (stream == nullptr) {
        DeleteFileA(workPath.c_str());
        workPath.clear();
    }
    return stream;
}

int PlatformRemoveStaleWorkFiles(const std::string& target) {
    const std::size_t cut = target.find_last_of("\\/:");
    const std::string directory = cut == std::string::npos ? "" : target.substr(0, cut + 1);
    WIN32_FIND_DATAA found;
    const HANDLE listing = FindFirstFileA((directory + "*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int removed = 0;
    do {
        unsigned long process = 0;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            !IsWorkFileNameOf(target, found.cFileName, process)) {
            continue;
        }
        // A process that still runs may still be writing its work file.
        const HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
        if (running != nullptr) {
            const bool ended = WaitForSingleObject(running, 0) == WAIT_OBJECT_0;
            CloseHandle(running);
            if (!ended) {
                continue;
            }
        } else if (GetLastError() != ERROR_INVALID_PARAMETER) {
            continue;
        }
        const std::string path = directory + found.cFileName;
        if (DeleteFileA(path.c_str()) != 0) {
            JournalRemovedFile(path);
            ++removed;
        }
    } while (FindNextFileA(listing, &found) != 0);
    FindClose(listing);
    return removed;
}

std::string PlatformWhyNoFileCanBeMadeAt(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/:");
    std::string directory = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const DWORD attributes = GetFileAttributesA(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return SystemErrorText(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return SystemErrorText(ERROR_DIRECTORY);
    }
    if (name.empty() || name.size() > MAX_PATH - 5) {
        return SystemErrorText(ERROR_FILENAME_EXCED_RANGE);
    }
    return "";
}

// Links on Windows can be made only with a right that ordinary users lack;
// they carry no owner this rule could be applied to.
bool PlatformMayFollowForWriting(const std::string&) {
    return true;
}

// Only a path that is a reparse point (a symlink or junction) is resolved;
// any other keeps the spelling it was given.
std::string PlatformResolveTreatedPath(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    const HANDLE file = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::vector<char> buffer(MAX_PATH + 1);
    DWORD length = GetFinalPathNameByHandleA(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleA(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(file);
    if (length == 0 || length >= buffer.size()) {
        return path;
    }
    std::string target(buffer.data(), length);
    // The final path comes in the long form; a plain one serves every call.
    if (target.rfind("\\\\?\\UNC\\", 0) == 0) {
        target = "\\\\" + target.substr(8);
    } else if (target.rfind("\\\\?\\", 0) == 0) {
        target = target.substr(4);
    }
    return target;
}

// CopyFileA into a new work file: the system's own copy, as fast as it gets,
// to a new name (the copy refuses to replace anything there) that then
// replaces the entry at the work name.
bool PlatformCopyToWorkFile(const std::string& from, const std::string& target, const std::string&,
                            std::string& workPath, std::string& reason) {
    workPath.clear();
    PlatformFileStatus source;
    if (!PlatformStatFile(from, source, reason)) {
        return false;
    }
    if (source.status.exists && !source.status.regular) {
        reason = kNotRegularFileText;
        return false;
    }
    return MakeWorkFile(target, workPath, reason, [&](const std::string& name) {
        return CopyFileA(from.c_str(), name.c_str(), TRUE) != 0;
    });
}

// The attributes a file's owner sets and a replacement must keep.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::string PlatformFullPath(const std::string& path) {
    std::vector<char> buffer(MAX_PATH + 1);
    DWORD length =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                  nullptr);
    }
    return length == 0 || length >= buffer.size() ? path : std::string(buffer.data(), length);
}

// Moves `from` over `to` in one step. An existing `to` is replaced with
// ReplaceFileA, which gives the new file the old one's identity: its access
// rights, creation time, attributes and short name. Where that call cannot
// do it (it is given full paths, which some implementations need, and may
// still refuse), a rename does the move; either way the attributes are then
// set again, in case the move kept fewer. A `to` that does not exist is made
// by the rename. Moving across volumes is not allowed, since a copy is not
// one step; the work files this serves always sit beside their target.
// Returns false when the move failed, leaving both files as they were.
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

namespace {

// Flushes the open `file` to stable storage; `reason` set on failure.
bool FlushHandle(HANDLE file, std::string& reason) {
    if (FlushFileBuffers(file) == 0) {
        NoteLastError(reason);
        return false;
    }
    return true;
}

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

// The C library sets ENOSPC when the disk took nothing of a write, and hands
// on one it took only part of as a short count with no error: that is a full
// disk too, worded the same.
std::string PlatformWriteFailure(std::FILE*, int error) {
    return std::strerror(error != 0 ? error : ENOSPC);
}

bool PlatformSyncStream(std::FILE* file, std::string& reason) {
    errno = 0;
    if (std::fflush(file) != 0) {
        reason = PlatformWriteFailure(file, errno);
        return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) {
        reason = SystemErrorText(ERROR_INVALID_HANDLE);
        return false;
    }
    return FlushHandle(handle, reason);
}

// A move made with MOVEFILE_WRITE_THROUGH returns once it is on the disk,
// and ReplaceFileA keeps the replaced file's entry; the file itself is
// flushed so that its new name and size are on the disk too.
bool PlatformSyncDirectoryEntry(const std::string& path, std::string& reason) {
    return PlatformSyncFile(path, reason);
}

bool PlatformAppendWithoutMemory(const char* path, const char* bytes, std::size_t size) {
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool written = IsRegularHandle(file);
    while (written && size > 0) {
        DWORD done = 0;
        const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
        written = WriteFile(file, bytes, chunk, &done, nullptr) != 0 && done > 0;
        bytes += done;
        size -= done;
    }
    written = written && FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return written;
}
