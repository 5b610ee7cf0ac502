#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.h"

namespace {

// Opens `path`, trying again when a signal interrupts the call.
int OpenRetrying(const std::string& path, int flags, mode_t mode) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// Writes all of `size` bytes, going on after interruptions and short writes.
bool WriteAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies `in` to `out` inside the kernel, as far as the kernel can. Returns 1
// when the copy is complete, 0 when it failed, and -1 when the kernel cannot
// copy between these files and nothing was copied yet.
int CopyInKernel(int in, int out) {
    bool copiedAny = false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        if (copied == 0) {
            return 1;
        }
        if (errno == EINTR) {
            continue;
        }
        const bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                                 errno == EOPNOTSUPP || errno == EBADF;
        return unsupported && !copiedAny ? -1 : 0;
    }
}

// Copies the rest of `in` to `out`. Returns false on a read or write error.
bool CopyDescriptor(int in, int out) {
    const int inKernel = CopyInKernel(in, out);
    if (inKernel >= 0) {
        return inKernel == 1;
    }
    std::vector<char> block(1024 * 1024);
    for (;;) {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteAll(out, block.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

}  // namespace

// A caught signal interrupts the system call under way; that is no reason to
// give up a copy, so every call is tried again after an interruption (the
// library's own copy gives up instead).
bool PlatformCopyFileOver(const std::string& from, const std::string& to) {
    const int in = OpenRetrying(from, O_RDONLY, 0);
    if (in < 0) {
        return false;
    }
    struct stat status;
    if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(in);
        return false;
    }
    const int out = OpenRetrying(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    const bool copied = CopyDescriptor(in, out);
    ::close(in);
    // A failed close of the target can mean its data never reached the disk.
    const bool closed = ::close(out) == 0;
    return copied && closed;
}

bool PlatformMoveFileOver(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
}
