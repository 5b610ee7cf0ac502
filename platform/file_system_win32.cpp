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

// Notes the reason of the last failed system call and sets errno to match,
// as the C library's own open would, for callers that still read errno.
void NoteLastError() {
    const DWORD code = GetLastError();
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            errno = EACCES;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        default:
            errno = EIO;
            break;
    }
    NoteFileError(SystemErrorText(code));
}

void NoteNotRegular() {
    NoteFileError(kNotRegularFileText);
    errno = EINVAL;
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
// the reason noted (and the handle closed) when none can be made.
std::FILE* StreamOnHandle(HANDLE file, int libraryFlags, const char* mode) {
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), libraryFlags);
    if (descriptor < 0) {
        NoteFileError(std::strerror(errno));
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(descriptor, mode);
    if (stream == nullptr) {
        NoteFileError(std::strerror(errno));
        _close(descriptor);
    }
    return stream;
}

// What GetFileAttributesExA tells of `path`, for a file that cannot be
// opened even to look at it: no identity then.
bool StatByAttributes(const std::string& path, PlatformFileStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) == 0) {
        NoteLastError();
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
bool PlatformStatFile(const std::string& path, PlatformFileStatus& status) {
    status = PlatformFileStatus{};
    const HANDLE file = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        return StatByAttributes(path, status);
    }
    status.status.exists = true;
    BY_HANDLE_FILE_INFORMATION information;
    const bool described = GetFileInformationByHandle(file, &information) != 0;
    status.status.regular = described && GetFileType(file) == FILE_TYPE_DISK &&
                            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (described) {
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

std::FILE* PlatformOpenFileStream(const std::string& path, const char* mode) {
    const OpenMode open = ModeOf(mode);
    if (!open.valid) {
        errno = EINVAL;
        NoteFileError(std::strerror(errno));
        return nullptr;
    }
    const HANDLE file = CreateFileA(path.c_str(), open.access, kShareAll, nullptr, open.disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteLastError();
        return nullptr;
    }
    if (!IsRegularHandle(file)) {
        CloseHandle(file);
        NoteNotRegular();
        return nullptr;
    }
    if (open.truncate && SetEndOfFile(file) == 0) {
        NoteLastError();
        CloseHandle(file);
        return nullptr;
    }
    return StreamOnHandle(file, open.libraryFlags, mode);
}

// Windows files carry no POSIX permission bits; a work file gets the
// directory's inherited access like any new file there, and the file that
// replaces the original keeps the original's access and attributes through
// PlatformMoveFileOver.
std::FILE* PlatformCreateWorkFileStream(const std::string& workPath, const std::string&,
                                        const char* mode) {
    const OpenMode open = ModeOf(mode);
    if (!open.valid || mode[0] != 'w') {
        errno = EINVAL;
        NoteFileError(std::strerror(errno));
        return nullptr;
    }
    // DeleteFileA removes a symlink itself, never its target.
    if (DeleteFileA(workPath.c_str()) == 0 && GetLastError() != ERROR_FILE_NOT_FOUND) {
        NoteLastError();
        return nullptr;
    }
    // CREATE_NEW fails on anything at the name, a symlink that appeared in
    // between included, so nothing there is followed.
    const HANDLE file = CreateFileA(workPath.c_str(), open.access, kShareAll, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteLastError();
        return nullptr;
    }
    return StreamOnHandle(file, open.libraryFlags, mode);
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

// CopyFileA into a new work file: the system's own copy, as fast as it gets.
// The old entry at the work name goes first; the copy then refuses to
// replace anything at that name, a symlink that appeared in between
// included, so nothing there is followed.
bool PlatformCopyToWorkFile(const std::string& from, const std::string& workPath,
                            const std::string&) {
    PlatformFileStatus source;
    if (!PlatformStatFile(from, source)) {
        return false;
    }
    if (source.status.exists && !source.status.regular) {
        NoteNotRegular();
        return false;
    }
    if (DeleteFileA(workPath.c_str()) == 0 && GetLastError() != ERROR_FILE_NOT_FOUND) {
        NoteLastError();
        return false;
    }
    if (CopyFileA(from.c_str(), workPath.c_str(), TRUE) == 0) {
        NoteLastError();
        return false;
    }
    return true;
}

// Renames `from` to `to` in one step with MoveFileExA, replacing an existing
// `to`. Copying across volumes is not allowed, since a copy is not one step;
// the work files this serves always sit beside their target. Returns false
// when the move failed, leaving both files as they were.
bool PlatformMoveFileOver(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        NoteLastError();
        return false;
    }
    return true;
}
