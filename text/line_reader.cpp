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
    reader->bytes = TryAllocateBytes(reader->blockSize + kLineSlack);
    if (reader->bytes == nullptr) {
        reason = std::strerror(ENOMEM);
        CloseLineReader(reader);
        return nullptr;
    }
    // Read past a line's end by vector compares, never taken for file bytes.
    std::memset(reader->bytes + reader->blockSize, 0, kLineSlack);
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

std::string_view PeekLineBytes(LineReader& reader) {
    if (!reader.lineEnded || reader.atEnd) {
        return {};
    }
    if (Unread(reader).size() < reader.blockSize / 2 && !reader.drained) {
        RefillBlock(reader);
    }
    const std::string_view unread = Unread(reader);
    const std::size_t lastEnd = unread.rfind('\n');
    return lastEnd == std::string_view::npos ? std::string_view() : unread.substr(0, lastEnd + 1);
}

void TakeLineBytes(LineReader& reader, std::size_t bytes, long long lines) {
    reader.next += bytes;
    reader.lineEnds += lines;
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
    IgnoreStatus(CloseFileStream(reader->file));
    ReleaseBytes(reader->bytes);
    Destroy(reader);
}
