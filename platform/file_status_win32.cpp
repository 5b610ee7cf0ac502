/*
 * Answers questions about files through Win32 handles and attributes. A path is normally opened
 * and described by its handle, the way a stream is, and only when that open is refused do the bare
 * attributes serve, without an identity. The functions that return a path fall back on the
 * spelling they were given, while the check for a new file returns the system's reason, or an
 * empty text when it finds no obstacle.
 */
#include "platform/file_status.h"

#include <io.h>

#include <cstdio>
#include <vector>

#include "platform/file_handles_win32.h"

namespace {

// What GetFileAttributesExA tells of `path`, for a file that cannot be
// opened even to look at it: no identity then.
Status StatByAttributes(const std::string& path, PlatformFileStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) == 0) {
        return LastErrorStatus();
    }
    status.status.exists = true;
    status.status.regular =
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    if (status.status.regular) {
        // The high half is widened before the shift, as a DWORD has only 32 bits: high 1 and low 5
        // give 4294967301.
        status.status.size = static_cast<long long>(
            (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    }
    return OkStatus();
}

}  // namespace

Status PlatformStatStream(std::FILE* file, PlatformFileStatus& status) {
    status = PlatformFileStatus{};
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &information) == 0) {
        return LastErrorStatus();
    }
    status.status.exists = true;
    DescribeHandle(handle, information, status);
    return OkStatus();
}

// The file is opened to look at it, with no access asked for: that follows
// symlinks (GetFileAttributesExA alone would describe the link) and gives the
// file's identity, and it works whatever the file's permissions.
Status PlatformStatFile(const std::string& path, PlatformFileStatus& status) {
    status = PlatformFileStatus{};
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a directory; without it a directory
    // would fail here and lose its identity.
    const HANDLE file = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A missing file or directory on the way is an answer, not a failure: the reset record
        // already says that nothing exists.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return OkStatus();
        }
        return StatByAttributes(path, status);
    }
    status.status.exists = true;
    BY_HANDLE_FILE_INFORMATION information;
    // The open alone proves that something exists. If its details cannot be read, the record stays
    // not regular, size 0 and unidentified, and the result is still ok.
    if (GetFileInformationByHandle(file, &information) != 0) {
        DescribeHandle(file, information, status);
    }
    CloseHandle(file);
    return OkStatus();
}

// Only a path that is a reparse point (a symlink or junction) is resolved;
// any other keeps the spelling it was given.
std::string PlatformResolveTreatedPath(const std::string& path) {
    // These attributes are those of the link itself, not of its target, which is how a reparse
    // point shows.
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
    // When the buffer is too small the call returns the size it needs, and on success the length
    // without the terminating null. A result at or above the buffer's size therefore means nothing
    // usable was written, and a second call with more room follows.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleA(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(file);
    // Zero is a failure, and a path still too long after the second call is given up as well.
    if (length == 0 || length >= buffer.size()) {
        return path;
    }
    std::string target(buffer.data(), length);
    // The final path comes in the long form; a plain one serves every call.
    if (target.rfind("\\\\?\\UNC\\", 0) == 0) {
        // This prefix is tested first because the shorter one below matches it too. Dropping its 8
        // characters and putting two backslashes back turns \\?\UNC\server\share\f into
        // \\server\share\f.
        target = "\\\\" + target.substr(8);
    } else if (target.rfind("\\\\?\\", 0) == 0) {
        target = target.substr(4);
    }
    return target;
}

std::string PlatformFullPath(const std::string& path) {
    std::vector<char> buffer(MAX_PATH + 1);
    DWORD length =
        GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    // Same size rule as GetFinalPathNameByHandleA: a result that does not fit is the size to ask
    // for again.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                                  nullptr);
    }
    return length == 0 || length >= buffer.size() ? path : std::string(buffer.data(), length);
}

std::string PlatformWhyNoFileCanBeMadeAt(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/:");
    // The separator stays on the directory: C:\f.txt must ask about C:\, since C: alone means the
    // current directory of that drive. A bare name is looked for in the current directory.
    std::string directory = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const DWORD attributes = GetFileAttributesA(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // What was asked about is the directory, so "file not found" is reworded as a missing
        // path.
        return SystemErrorText(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return SystemErrorText(ERROR_DIRECTORY);
    }
    // MAX_PATH is 260, so a name of 255 bytes passes and one of 256 is refused. A path ending in a
    // separator leaves an empty name and is refused with the same reason.
    if (name.empty() || name.size() > MAX_PATH - 5) {
        return SystemErrorText(ERROR_FILENAME_EXCED_RANGE);
    }
    return "";
}
