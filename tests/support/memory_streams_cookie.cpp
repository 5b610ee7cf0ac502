#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/support/memory_streams.h"

namespace {

// What a stream over a file in memory knows: the file and where its next
// byte is read or written.
struct MemoryCookie {
    std::shared_ptr<MemoryFile> file;
    std::size_t position = 0;
    bool appends = false;
};

// Reads up to `size` bytes at the stream's position; 0 at the end.
ssize_t ReadCookie(void* cookie, char* data, std::size_t size) {
    auto* const stream = static_cast<MemoryCookie*>(cookie);
    const std::string& bytes = stream->file->bytes;
    if (stream->position >= bytes.size()) {
        return 0;
    }
    const std::size_t got = std::min(size, bytes.size() - stream->position);
    std::copy_n(bytes.data() + stream->position, got, data);
    stream->position += got;
    return static_cast<ssize_t>(got);
}

// Writes all `size` bytes at the stream's position (at the end when it
// appends), a gap before them read back as zero bytes, as a file grown by a
// seek past its end does.
ssize_t WriteCookie(void* cookie, const char* data, std::size_t size) {
    auto* const stream = static_cast<MemoryCookie*>(cookie);
    std::string& bytes = stream->file->bytes;
    if (stream->appends) {
        stream->position = bytes.size();
    }
    if (bytes.size() < stream->position + size) {
        bytes.resize(stream->position + size);
    }
    std::memcpy(bytes.data() + stream->position, data, size);
    stream->position += size;
    return static_cast<ssize_t>(size);
}

// Moves the stream's position as lseek does; -1 with EINVAL for a position
// before the start.
int SeekCookie(void* cookie, off64_t* offset, int whence) {
    auto* const stream = static_cast<MemoryCookie*>(cookie);
    const auto size = static_cast<off64_t>(stream->file->bytes.size());
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(stream->position)
                                              : size;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    stream->position = static_cast<std::size_t>(base + *offset);
    *offset = static_cast<off64_t>(stream->position);
    return 0;
}

// Lets go of the file; it lives on while it has a name or another stream.
int CloseCookie(void* cookie) {
    delete static_cast<MemoryCookie*>(cookie);
    return 0;
}

}  // namespace

bool HasMemoryStreams() {
    return true;
}

std::FILE* OpenMemoryStream(const std::shared_ptr<MemoryFile>& file, MemoryStreamAccess access,
                            std::string& reason) {
    cookie_io_functions_t functions{};
    functions.read = access.reads ? ReadCookie : nullptr;
    functions.write = access.writes ? WriteCookie : nullptr;
    functions.seek = SeekCookie;
    functions.close = CloseCookie;
    const char* mode = access.reads && access.writes ? (access.appends ? "a+" : "r+")
                       : access.writes               ? (access.appends ? "a" : "w")
                                                     : "r";
    auto* const cookie = new MemoryCookie{file, 0, access.appends};
    std::FILE* stream = ::fopencookie(cookie, mode, functions);
    if (stream == nullptr) {
        reason = std::strerror(errno);
        delete cookie;
    }
    return stream;
}
