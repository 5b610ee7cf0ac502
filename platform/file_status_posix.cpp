/*
 * Answers what is at a path or behind an open stream, and where a symlink leads, through POSIX
 * calls. Both stat functions reset the record first and pass what the system found to
 * NoteFoundFile, so they fill it alike. The two path functions report no failure: they give back
 * the path they received.
 */
#include "platform/file_status.h"

#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/file_descriptors_posix.h"

Status PlatformStatFile(const std::string& path, PlatformFileStatus& status) {
    status = PlatformFileStatus{};
    struct stat found;
    if (::stat(path.c_str(), &found) != 0) {
        // Nothing there, or a part of the path that is no directory: the file
        // system has answered that there is no such file.
        if (errno == ENOENT || errno == ENOTDIR) {
            return OkStatus();
        }
        return SystemErrorStatus();
    }
    NoteFoundFile(found, status.status, status.identified, status.volume, status.index);
    return OkStatus();
}

Status PlatformStatStream(std::FILE* file, PlatformFileStatus& status) {
    status = PlatformFileStatus{};
    struct stat found;
    if (::fstat(::fileno(file), &found) != 0) {
        return SystemErrorStatus();
    }
    NoteFoundFile(found, status.status, status.identified, status.volume, status.index);
    return OkStatus();
}

std::string PlatformResolveTreatedPath(const std::string& path) {
    struct stat entry;
    // lstat looks at the link itself, where stat would look past it, so only a path whose last
    // part is a symlink is resolved.
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
        return path;
    }
    // Fails for a link to a missing file; on success the text is malloc'ed here, hence the free
    // after the copy.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

std::string PlatformFullPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}
