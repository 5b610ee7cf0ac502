#include "text/line_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/file_ops.h"
#include "platform/memory.h"
#include "text/byte_search.h"
#include "text/line_block.h"

namespace {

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

// Whether a CR right before a LF belongs to the line end, by `lineEnds`.
bool CrLfEnds(LineEndStyle lineEnds) {
    return lineEnds == kPlatformLineEnds ? TextModeConvertsLineEnds() : lineEnds == kCrLfLineEnds;
}

}  // namespace

LineReader* OpenLineReader(const std::string& path, std::string& reason, std::size_t blockSize,
                           LineEndStyle lineEnds) {
    LineReader* const reader = TryCreate<LineReader>();
    if (reader == nullptr) {
        reason = std::strerror(ENOMEM);
        return nullptr;
    }
    reader->opening = NewReaderOpening();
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
    // The reader's block is the only buffer: a stream buffer of its own
    // would cut each refill into a read straight into the block and one
    // through that buffer, and copy the bytes of the latter twice.
    std::setvbuf(reader->file, nullptr, _IONBF, 0);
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

namespace {

// The bytes MarkedLinesFrom marks at a time: a few times the lines of a
// short block, so that little is marked past the lines asked for.
constexpr std::size_t kMarkWindow = 512;
static_assert(kMarkWindow <= kMaxMarkedBytes, "a window is marked in one pass");

// The whole lines in the block from reader.next on, up to `wanted` of them,
// with their marks by `bytes`, from one pass over their bytes.
std::size_t MarkedLinesFrom(const LineReader& reader, const SearchBytes& bytes,
                            std::span<std::string_view> lines, std::span<bool> marked,
                            std::size_t wanted) {
    std::size_t count = 0;
    std::size_t start = reader.next;
    bool pending = false;  // a candidate since the start of the line
    std::uint64_t ends[kMaxMarkWords];
    std::uint64_t candidates[kMaxMarkWords];
    for (std::size_t at = reader.next; at < reader.filled && count < wanted; at += kMarkWindow) {
        const std::size_t to = std::min(reader.filled, at + kMarkWindow);
        MarkLineBytes(bytes, reader.bytes, at, to, ends, candidates);
        const std::size_t words = (to - at + 63) / 64;
        for (std::size_t w = 0; w < words && count < wanted; ++w) {
            std::uint64_t lineEnds = ends[w];
            std::uint64_t found = candidates[w];
            while (lineEnds != 0 && count < wanted) {
                const int bit = std::countr_zero(lineEnds);
                const std::uint64_t through = (std::uint64_t{2} << bit) - 1;  // wraps to all at 63
                const std::size_t end = at + 64 * w + static_cast<std::size_t>(bit);
                lines[count] = std::string_view(reader.bytes + start, end - start);
                marked[count] = pending || (found & through) != 0;
                ++count;
                pending = false;
                found &= ~through;
                start = end + 1;
                lineEnds &= lineEnds - 1;
            }
            pending = pending || found != 0;
        }
    }
    return count;
}

}  // namespace

std::size_t PeekMarkedLines(LineReader& reader, const SearchBytes& bytes,
                            std::span<std::string_view> lines, std::span<bool> marked) {
    if (!reader.lineEnded || reader.atEnd) {
        return 0;
    }
    const std::size_t wanted = std::min({lines.size(), marked.size(), kMaxPeekedLines});
    std::size_t count = MarkedLinesFrom(reader, bytes, lines, marked, wanted);
    // As in PeekWholeLines.
    if (count < wanted && Unread(reader).size() < reader.blockSize / 2 && !reader.drained) {
        RefillBlock(reader);
        count = MarkedLinesFrom(reader, bytes, lines, marked, wanted);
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

void CopyReadBytesTo(LineReader& reader, WritePlace& place) {
    reader.copyTo = &place;
}

long long ReaderBytesCopied(const LineReader& reader) {
    return reader.copied;
}

bool ReaderCopyFailed(const LineReader& reader) {
    return reader.copyFailed;
}

FileIdentity LineReaderFileIdentity(const LineReader& reader) {
    return StreamIdentity(reader.file);
}

void CloseLineReader(LineReader* reader) {
    if (reader == nullptr) {
        return;
    }
    // Only read: its close loses nothing.
    CloseFileStream(reader->file);
    ReleaseBytes(reader->bytes);
    Destroy(reader);
}
