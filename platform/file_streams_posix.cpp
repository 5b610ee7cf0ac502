#include "platform/file_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_descriptors_posix.h"

std::FILE* PlatformOpenFileStream(const std::string& path, const char* mode, std::string& reason) {
    const OpenFlags open = FlagsOfMode(mode);
    if (!open.valid) {
        reason = std::strerror(EINVAL);
        return nullptr;
    }
    const int descriptor = OpenRegularFile(path, open.flags, reason);
    if (descriptor < 0) {
        return nullptr;
    }
    if (open.truncate && ::ftruncate(descriptor, 0) != 0) {
        NoteSystemError(reason);
        ::close(descriptor);
        return nullptr;
    }
    return StreamOnDescriptor(descriptor, mode, reason);
}

std::string PlatformWriteFailure(std::FILE* file, int error) {
    if (error != 0) {
        return std::strerror(error);
    }
    // The library hands on a write the disk took only part of as a short
    // count; a full disk is the usual cause, and the blocks left tell.
    struct statvfs space;
    if (file != nullptr && ::fstatvfs(::fileno(file), &space) == 0) {
        const auto left = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
        if (left == 0) {
            return std::strerror(ENOSPC);
        }
    }
    return "short write";
}

Status PlatformSyncStream(std::FILE* file) {
    errno = 0;
    if (std::fflush(file) != 0) {
        return StatusOf(kStatusFailed, PlatformWriteFailure(file, errno));
    }
    if (!SyncDescriptor(::fileno(file))) {
        return SystemErrorStatus();
    }
    return OkStatus();
}

// Only system calls and buffers on the stack: nothing here may allocate.
bool PlatformAppendWithoutMemory(const char* path, const char* bytes, std::size_t size) {
    const int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int descriptor = ::open(path, flags);
    const bool created = descriptor < 0 && errno == ENOENT;
    if (created) {
        descriptor = ::open(path, flags | O_CREAT, 0666);
    }
    if (descriptor < 0) {
        return false;
    }
    struct stat opened;
    bool written = ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
                   WriteAll(descriptor, bytes, size) && SyncDescriptor(descriptor);
    ::close(descriptor);
    // A log this append made needs its name on the disk too.
    char directory[4096] = ".";
    const char* slash = std::strrchr(path, '/');
    if (written && created && slash != nullptr) {
        const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (length >= sizeof directory) {
            return written;
        }
        std::memcpy(directory, path, length);
        directory[length] = '\0';
    }
    if (written && created) {
        const int folder = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            written = SyncDescriptor(folder);
            ::close(folder);
        }
    }
    return written;
}

// Text mode reads every byte here; none ends the input early.
int PlatformTextEndOfFileByte() {
    return -1;
}

// Text mode writes and reads line ends as they are here.
bool PlatformTextModeConvertsLineEnds() {
    return false;
}

// Standard output writes bytes as they are here: text mode changes nothing.
void PlatformUseBinaryStandardOutput() {}

// Standard input reads bytes as they are here too.
void PlatformUseBinaryStandardInput() {}

bool PlatformStandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}
