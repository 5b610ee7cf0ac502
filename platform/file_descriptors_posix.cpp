/*
 * Turns C open modes into open(2) flags, opens regular files on descriptors, wraps them in
 * streams, and writes and syncs them. Calls that a signal interrupts are repeated, so callers see
 * only real failures. Failures are worded from errno, which has to be read before another call can
 * change it.
 */
#include "platform/file_descriptors_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_status.h"

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

void NoteSystemError(std::string& reason) {
    reason = std::strerror(errno);
}

void NoteFoundFile(const struct stat& found, FileStatus& status, bool& identified,
                   unsigned long long& volume, unsigned long long& index) {
    status.exists = true;
    status.regular = S_ISREG(found.st_mode);
    // st_size is taken only for a regular file; a directory or device reports 0.
    status.size = status.regular ? static_cast<long long>(found.st_size) : 0;
    identified = true;
    volume = static_cast<unsigned long long>(found.st_dev);
    index = static_cast<unsigned long long>(found.st_ino);
}

Status SystemErrorStatus() {
    return StatusOf(kStatusFailed, std::strerror(errno));
}

OpenFlags FlagsOfMode(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    const int access = update ? O_RDWR : O_WRONLY;
    switch (mode[0]) {
        case 'r':
            return {update ? O_RDWR : O_RDONLY, false, true};
        case 'w':
            // O_TRUNC is left out and truncate is set instead, so opening alone empties nothing.
            // For "w+" this gives O_RDWR | O_CREAT with truncate true.
            return {access | O_CREAT, true, true};
        case 'a':
            return {access | O_CREAT | O_APPEND, false, true};
        default:
            return {};
    }
}

// A look at the path first means that a file of another kind is usually not
// opened at all, and the open does not wait (O_NONBLOCK), so a FIFO put there
// in between opens at once and is refused by the look at what was opened.
int OpenRegularFile(const std::string& path, int flags, std::string& reason) {
    struct stat found;
    // A failing stat is not an error here: with O_CREAT the file may be about to be made, and
    // otherwise the open below fails and supplies the reason.
    if (::stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
        reason = kNotRegularFileText;
        return -1;
    }
    // O_NOCTTY keeps a terminal that slips in after the stat from becoming the controlling
    // terminal.
    const int descriptor = OpenRetrying(path, flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (descriptor < 0) {
        NoteSystemError(reason);
        return -1;
    }
    struct stat opened;
    if (::fstat(descriptor, &opened) != 0) {
        // The reason is noted before the close, which may overwrite errno.
        NoteSystemError(reason);
        ::close(descriptor);
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(descriptor);
        reason = kNotRegularFileText;
        return -1;
    }
    // A regular file never blocks; its reads and writes go on in the usual
    // mode.
    const int status = ::fcntl(descriptor, F_GETFL);
    if (status != -1) {
        ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK);
    }
    return descriptor;
}

std::FILE* StreamOnDescriptor(int descriptor, const char* mode, std::string& reason) {
    std::FILE* stream = ::fdopen(descriptor, mode);
    if (stream == nullptr) {
        NoteSystemError(reason);
        ::close(descriptor);
    }
    return stream;
}

bool WriteAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // After a short write only the rest is sent: if 4 of 10 bytes went out, data moves on by 4
        // and 6 remain.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SyncDescriptor(int descriptor) {
    int synced;
    do {
        synced = ::fsync(descriptor);
    } while (synced != 0 && errno == EINTR);
    return synced == 0;
}
