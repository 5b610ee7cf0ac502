#include "text/line_block.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_ops.h"

namespace {

// How many of the first bytes read are counted for the choice of the bytes a
// search looks for.
constexpr std::size_t kCountedBytes = 64 * 1024;

// Counts the byte values of the first bytes read, once.
void CountBytes(LineReader& reader) {
    if (reader.counted) {
        return;
    }
    reader.counted = true;
    const std::size_t size = std::min(reader.filled, kCountedBytes);
    bool lineStart = true;
    for (std::size_t at = 0; at < size; ++at) {
        const unsigned char byte = static_cast<unsigned char>(reader.bytes[at]);
        ++reader.byteCounts[byte];
        if (lineStart) {
            ++reader.lineStartCounts[byte];
        }
        lineStart = byte == '\n';
    }
}

// Writes the `size` bytes just read to `data` into the reader's copy, when
// it keeps one; the first failure ends the copy.
void CopyReadBytes(LineReader& reader, const char* data, std::size_t size) {
    if (reader.copyTo == nullptr || reader.copyFailed || size == 0) {
        return;
    }
    if (!IsOk(WriteIntoWorkFile(*reader.copyTo, data, size))) {
        reader.copyFailed = true;
        return;
    }
    reader.copied += static_cast<long long>(size);
}

}  // namespace

std::uint64_t NewReaderOpening() {
    static std::uint64_t openings = 0;
    return ++openings;
}

bool RefillBlock(LineReader& reader) {
    const std::size_t history = std::min(reader.next, kBlockHistory);
    const std::size_t from = reader.next - history;
    const std::size_t kept = reader.filled - from;
    if (from > 0 && kept > 0) {
        std::memmove(reader.bytes, reader.bytes + from, kept);
    }
    reader.dropped += static_cast<long long>(from);
    reader.next = history;
    reader.filled = kept;
    const std::size_t wanted = reader.blockSize - kept;
    std::size_t got = 0;
    const Status read =
        wanted == 0 ? OkStatus() : ReadStreamBytes(reader.file, reader.bytes + kept, wanted, got);
    // Before anything moves the bytes in the block (a byte-order mark passed
    // over), so that the copy holds them all.
    CopyReadBytes(reader, reader.bytes + kept, got);
    reader.filled += got;
    CountBytes(reader);
    if (got < wanted) {
        // A short read means the end of the file or an error; only a set end
        // flag proves the former, so anything else counts as an error.
        reader.drained = true;
        if (std::feof(reader.file) == 0 || StreamHasError(reader.file)) {
            reader.failed = true;
            // A read that failed without saying why failed on the device.
            reader.errorText = !read.reason.empty() ? read.reason : std::strerror(EIO);
        }
    }
    return got > 0;
}
