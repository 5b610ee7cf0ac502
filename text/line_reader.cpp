#include "text/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/file_ops.h"
#include "platform/memory.h"
#include "text/byte_search.h"
#include "text/line_block.h"
#include "text/line_reader_seam.h"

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

// The most a piece holds: all of the block but the history.
std::size_t MaxPiece(const LineReader& reader) {
    return reader.blockSize - kBlockHistory;
}

// `line`, read up to its LF, without the CR that ends it where that belongs
// to the line end.
std::string_view WithoutLineEnd(const LineReader& reader, std::string_view line) {
    if (reader.crLfEnds && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// The last piece of a line: `size` bytes from reader.next, then a LF.
std::string_view EndedPiece(LineReader& reader, std::size_t size) {
    const std::string_view piece(reader.bytes + reader.next, size);
    reader.next += size + 1;
    reader.lineEnded = true;
    reader.pieceOffset = reader.linePosition;
    reader.linePosition = 0;
    reader.lineNumber = ++reader.lineEnds;
    return WithoutLineEnd(reader, piece);
}

// A piece of `size` bytes from reader.next that does not end its line; its
// last `overlap` bytes stay unread for the next piece.
std::string_view PartPiece(LineReader& reader, std::size_t size, std::size_t overlap) {
    // A CR at the end may be the first byte of the line end; it waits for
    // the next piece, which shows what follows it.
    if (reader.crLfEnds && reader.bytes[reader.next + size - 1] == '\r') {
        --size;
    }
    const std::string_view piece(reader.bytes + reader.next, size);
    const std::size_t taken = size - std::min(overlap, kMaxLineText);
    reader.next += taken;
    reader.lineEnded = false;
    reader.pieceOffset = reader.linePosition;
    reader.linePosition += taken;
    reader.lineNumber = reader.lineEnds + 1;
    return piece;
}

// The last piece of the file: what is left unread, without a line end.
std::string_view LastPiece(LineReader& reader) {
    const std::string_view piece = Unread(reader);
    reader.next = reader.filled;
    reader.atEnd = true;
    reader.lineEnded = true;
    reader.pieceOffset = reader.linePosition;
    reader.linePosition = 0;
    reader.lineNumber = reader.lineEnds + 1;
    return piece;
}

// A number for a new opening of a reader, never 0 and never given twice.
std::uint64_t NextOpening() {
    static std::uint64_t openings = 0;
    return ++openings;
}

// Whether a CR right before a LF belongs to the line end, by `lineEnds`.
bool CrLfEnds(LineEndStyle lineEnds) {
    return lineEnds == kPlatformLineEnds ? TextModeConvertsLineEnds() : lineEnds == kCrLfLineEnds;
}

}  // namespace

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
    std::string reason;
    const std::size_t got =
        wanted == 0 ? 0 : ReadStreamBytes(reader.file, reader.bytes + kept, wanted, reason);
    reader.filled += got;
    CountBytes(reader);
    if (got < wanted) {
        // A short read means the end of the file or an error; only a set end
        // flag proves the former, so anything else counts as an error.
        reader.drained = true;
        if (std::feof(reader.file) == 0 || StreamHasError(reader.file)) {
            reader.failed = true;
            // A read that failed without saying why failed on the device.
            reader.errorText = !reason.empty() ? reason : std::strerror(EIO);
        }
    }
    return got > 0;
}

LineReader* OpenLineReader(const std::string& path, std::string& reason, std::size_t blockSize,
                           LineEndStyle lineEnds) {
    LineReader* const reader = TryCreate<LineReader>();
    if (reader == nullptr) {
        reason = std::strerror(ENOMEM);
        return nullptr;
    }
    reader->opening = NextOpening();
    reader->blockSize = std::max(blockSize, kMinLineBlockSize);
    reader->crLfEnds = CrLfEnds(lineEnds);
    reader->bytes = TryAllocateBytes(reader->blockSize);
    if (reader->bytes == nullptr) {
        reason = std::strerror(ENOMEM);
        CloseLineReader(reader);
        return nullptr;
    }
    // Byte for byte: a text-mode read would end the file at a Ctrl-Z byte on
    // some platforms and hide what follows it.
    reader->file = OpenFileStream(path, "rb", reason);
    if (reader->file == nullptr) {
        CloseLineReader(reader);
        return nullptr;
    }
    return reader;
}

bool SkipByteOrderMark(LineReader& reader) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (reader.dropped != 0 || reader.next != 0 || reader.lineEnds != 0 || reader.markBytes != 0) {
        return false;
    }
    if (reader.filled < kMark.size()) {
        FillBlock(reader);
    }
    if (!Unread(reader).starts_with(kMark)) {
        return false;
    }
    // The block starts with the first line, as it does without a mark, so
    // that its first byte is told a line start as ever.
    std::memmove(reader.bytes, reader.bytes + kMark.size(), reader.filled - kMark.size());
    reader.filled -= kMark.size();
    reader.markBytes = static_cast<long long>(kMark.size());
    return true;
}

bool RestartLineReaderAt(LineReader& reader, long offset) {
    std::FILE* const file = reader.file;
    char* const bytes = reader.bytes;
    const std::size_t blockSize = reader.blockSize;
    const bool crLfEnds = reader.crLfEnds;
    reader = LineReader{};
    reader.opening = NextOpening();
    reader.file = file;
    reader.bytes = bytes;
    reader.blockSize = blockSize;
    reader.crLfEnds = crLfEnds;
    std::clearerr(file);
    errno = 0;
    if (std::fseek(file, offset, SEEK_SET) != 0) {
        const int error = errno;
        reader.errorText = std::strerror(error != 0 ? error : EIO);
        reader.failed = true;
        reader.drained = true;
        return false;
    }
    return true;
}

std::string_view ReadLinePiece(LineReader& reader, std::size_t overlap) {
    // Bytes already searched for a line end, counted from reader.next; a
    // refill only adds bytes behind them.
    std::size_t searched = 0;
    for (;;) {
        // The line end is looked for only as far as a piece reaches.
        const std::string_view unread = Unread(reader);
        const std::size_t reach = std::min(unread.size(), MaxPiece(reader) + 1);
        const std::size_t lineEnd =
            searched < reach ? FindLineEnd(unread.data(), searched, reach) : reach;
        if (lineEnd < reach) {
            return EndedPiece(reader, lineEnd);
        }
        if (unread.size() >= MaxPiece(reader)) {
            return PartPiece(reader, MaxPiece(reader), overlap);
        }
        searched = unread.size();
        if (!FillBlock(reader)) {
            return LastPiece(reader);
        }
    }
}

void SkipLine(LineReader& reader) {
    do {
        ReadLinePiece(reader);
    } while (!reader.lineEnded);
}

std::size_t PeekWholeLines(LineReader& reader, std::span<std::string_view> lines) {
    if (!reader.lineEnded || reader.atEnd) {
        return 0;
    }
    const std::size_t wanted = std::min(lines.size(), kMaxPeekedLines);
    std::size_t ends[kMaxPeekedLines];
    std::size_t count = FindLineEnds(reader.bytes, reader.next, reader.filled, ends, wanted);
    // Too few lines left in the block: a refill brings the lines after them
    // in, so that a caller deciding about several lines at once is not cut
    // short at every end of the block, nor at the start of the file. Only
    // when less than half the block is left, so that a refill moves little
    // and gains much. A refill that reads nothing has moved the bytes all
    // the same.
    if (count < wanted && Unread(reader).size() < reader.blockSize / 2 && !reader.drained) {
        RefillBlock(reader);
        count = FindLineEnds(reader.bytes, reader.next, reader.filled, ends, wanted);
    }
    std::size_t start = reader.next;
    for (std::size_t i = 0; i < count; ++i) {
        lines[i] = std::string_view(reader.bytes + start, ends[i] - start);
        start = ends[i] + 1;
    }
    return count;
}

void TakePeekedLines(LineReader& reader, std::span<const std::string_view> lines,
                     std::size_t count) {
    const std::string_view last = lines[count - 1];
    reader.next = static_cast<std::size_t>(last.data() - reader.bytes) + last.size() + 1;
    reader.lineEnds += static_cast<long long>(count);
    reader.lineNumber = reader.lineEnds;
    reader.lineEnded = true;
    reader.atStartLine = false;
    reader.pieceOffset = 0;
    reader.linePosition = 0;
}

bool LineReaderAtEnd(const LineReader& reader) {
    return reader.atEnd;
}

bool LineReaderFailed(const LineReader& reader) {
    return reader.failed;
}

const std::string& LineReaderError(const LineReader& reader) {
    return reader.errorText;
}

bool LinePieceEnded(const LineReader& reader) {
    return reader.lineEnded;
}

std::size_t LinePieceOffset(const LineReader& reader) {
    return reader.pieceOffset;
}

long long LineNumber(const LineReader& reader) {
    return reader.lineNumber;
}

bool AtStartLine(const LineReader& reader) {
    return reader.atStartLine;
}

std::size_t LineReaderMemory(const LineReader& reader) {
    return reader.bytes != nullptr ? reader.blockSize : 0;
}

void CloseLineReader(LineReader* reader) {
    if (reader == nullptr) {
        return;
    }
    // Only read: its close loses nothing.
    std::string ignored;
    CloseFileStream(reader->file, ignored);
    ReleaseBytes(reader->bytes);
    Destroy(reader);
}
