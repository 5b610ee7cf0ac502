#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// Copies the rest of `in` to `out`. Returns false on a read or write error.
bool CopyDescriptor(int in, int out) {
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

void UseBinaryStandardOutput() {}

int TextEndOfFileByte() {
    return -1;
}
