#include "text/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/file_ops.h"
#include "platform/process_env.h"
#include "text/byte_search.h"

namespace {

// Bytes already handed out that a refill keeps in front of the unread ones:
// whether the next byte starts a line is told from the byte before it, and a
// text a search finds by a byte inside it may have started before.
constexpr std::size_t kHistory = kMaxLineText;

constexpr std::size_t kNone = SIZE_MAX;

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

// Moves the bytes not handed out yet, with the history before them, to the
// front of the block and reads from the file behind them. Returns false when
// nothing more could be read: at the end of the file or of the text, or after
// a read error (then also sets reader.failed).
bool FillBlock(LineReader& reader) {
    if (reader.drained) {
        return false;
    }
    ++reader.refills;
    const std::size_t history = std::min(reader.next, kHistory);
    const std::size_t from = reader.next - history;
    const std::size_t kept = reader.filled - from;
    if (from > 0 && kept > 0) {
        std::memmove(reader.block.get(), reader.block.get() + from, kept);
    }
    reader.dropped += static_cast<long long>(from);
    reader.next = history;
    reader.filled = kept;
    const std::size_t wanted = reader.blockSize - kept;
    std::string reason;
    const std::size_t got =
        wanted == 0 ? 0 : ReadStreamBytes(reader.file, reader.block.get() + kept, wanted, reason);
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

// The bytes not handed out yet.
std::string_view Unread(const LineReader& reader) {
    return std::string_view(reader.bytes + reader.next, reader.filled - reader.next);
}

// The most a piece holds: all of the block but the history.
std::size_t MaxPiece(const LineReader& reader) {
    return reader.blockSize - kHistory;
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

// Whether the byte at block offset `at` starts a line.
bool StartsLine(const LineReader& reader, std::size_t at) {
    return at > 0 ? reader.bytes[at - 1] == '\n' : reader.dropped == 0;
}

// Whether the `size` bytes at `a` and at `b` are the same: eight at a time,
// in line, for the short texts a search looks for, where a library call
// costs more than the compare.
bool SameBytes(const char* a, const char* b, std::size_t size) {
    for (; size >= 8; size -= 8, a += 8, b += 8) {
        std::uint64_t wordA;
        std::uint64_t wordB;
        std::memcpy(&wordA, a, 8);
        std::memcpy(&wordB, b, 8);
        if (wordA != wordB) {
            return false;
        }
    }
    for (; size > 0; --size, ++a, ++b) {
        if (*a != *b) {
            return false;
        }
    }
    return true;
}

// Whether the text `text` stands at block offset `at`, wholly in the block.
bool TextAt(const LineReader& reader, std::size_t at, std::string_view text) {
    return at + text.size() <= reader.filled && reader.bytes[at] == text[0] &&
           SameBytes(reader.bytes + at, text.data(), text.size());
}

// Whether a start text of the search begins at block offset `at`, at a line
// start.
bool StartTextAt(const LineReader& reader, const PreparedSearch& prepared, std::size_t at) {
    if (!StartsLine(reader, at)) {
        return false;
    }
    for (std::size_t i = 0; i < prepared.count; ++i) {
        const SearchText& text = prepared.texts[i];
        if (text.role == kStartText && TextAt(reader, at, text.text)) {
            return true;
        }
    }
    return false;
}

// How many more places a search would stop at if it looked for `byte`
// anywhere, by what `reader` read first: none for a byte looked for anywhere
// already, and for one looked for at line starts only the places elsewhere.
std::uint32_t AddedStops(const LineReader& reader, const SearchBytes& bytes, unsigned char byte) {
    if ((bytes.kinds[byte] & kAnywhereByte) != 0) {
        return 0;
    }
    const std::uint32_t atLineStart =
        (bytes.kinds[byte] & kLineStartByte) != 0 ? reader.lineStartCounts[byte] : 0;
    return reader.byteCounts[byte] - atLineStart;
}

// The offset in `text` of the byte to look for it by: the one that adds the
// fewest places to stop at, the first of them on a tie.
std::size_t BestAnchor(const LineReader& reader, const SearchBytes& bytes, std::string_view text) {
    std::size_t best = 0;
    std::uint32_t fewest = AddedStops(reader, bytes, static_cast<unsigned char>(text[0]));
    for (std::size_t at = 1; at < text.size() && fewest > 0; ++at) {
        const std::uint32_t added = AddedStops(reader, bytes, static_cast<unsigned char>(text[at]));
        if (added < fewest) {
            best = at;
            fewest = added;
        }
    }
    return best;
}

// Adds one text to a search being made ready: a start text is looked for by
// its first byte at a line start, any other by its rarest byte anywhere.
void AddSearchText(const LineReader& reader, PreparedSearch& prepared, std::string_view text,
                   SearchRole role) {
    if (text.empty() || text.size() > kMaxLineText || prepared.count == kMaxSearchTexts ||
        text.find('\n') != std::string_view::npos) {
        return;
    }
    SearchText& added = prepared.texts[prepared.count++];
    added.text = text;
    added.role = role;
    added.anchor = role == kStartText ? 0 : BestAnchor(reader, prepared.bytes, text);
    AddSearchByte(prepared.bytes, static_cast<unsigned char>(text[added.anchor]),
                  role == kStartText);
    prepared.longest = std::max(prepared.longest, text.size());
    prepared.watches = prepared.watches || role == kWatchedText;
}

// Whether the stop text, after the byte it is looked for by, holds the byte
// some watched text is looked for by.
bool StopTailWatched(const PreparedSearch& prepared) {
    for (std::size_t i = 0; i < prepared.count; ++i) {
        const SearchText& stop = prepared.texts[i];
        if (stop.role != kStopText) {
            continue;
        }
        const std::string_view tail = stop.text.substr(stop.anchor + 1);
        for (std::size_t j = 0; j < prepared.count; ++j) {
            const SearchText& watched = prepared.texts[j];
            if (watched.role == kWatchedText &&
                tail.find(watched.text[watched.anchor]) != std::string_view::npos) {
                return true;
            }
        }
    }
    return false;
}

// Makes `prepared` ready for `reader`, unless it is so already.
void MakeReady(const LineReader& reader, PreparedSearch& prepared) {
    if (prepared.readyFor == reader.opening && reader.opening != 0) {
        return;
    }
    prepared = PrepareSearch(prepared.search);
    prepared.readyFor = reader.opening;
    // The start texts first: the other texts may then take their bytes.
    const LineSearch& search = prepared.search;
    for (const std::string_view text : search.startTexts) {
        AddSearchText(reader, prepared, text, kStartText);
    }
    AddSearchText(reader, prepared, search.stopText, kStopText);
    for (const std::string_view text : search.watched) {
        AddSearchText(reader, prepared, text, kWatchedText);
    }
    prepared.stopTailWatched = StopTailWatched(prepared);
}

// Where ReadLinesThrough stands within its lines.
struct SearchState {
    bool seen = false;            // a watched text was found
    bool inStopLine = false;      // the stop text was found; its line end is next
    std::size_t lineEnd = kNone;  // block offset of that line end, once found
    // The stop line ends right after the stop text, whose bytes after the
    // one found hold no byte a watched text is looked for by: nothing is
    // left to look for in it.
    bool tailClear = false;
    std::size_t resume = 0;  // block offset where the search goes on
    std::size_t floor = 0;   // texts starting before it were read before the search
};

// Looks at the byte at `at`, one the search stops at. Returns true when a
// start line begins there; otherwise notes a watched text or the stop text
// found through it.
bool LookAt(const LineReader& reader, const PreparedSearch& prepared, SearchState& state,
            std::size_t at) {
    const unsigned char byte = static_cast<unsigned char>(reader.bytes[at]);
    if (!state.inStopLine && (prepared.bytes.kinds[byte] & kLineStartByte) != 0 &&
        StartTextAt(reader, prepared, at)) {
        return true;
    }
    for (std::size_t i = 0; i < prepared.count; ++i) {
        const SearchText& text = prepared.texts[i];
        if (text.role == kStartText || static_cast<unsigned char>(text.text[text.anchor]) != byte ||
            at < state.floor + text.anchor || !TextAt(reader, at - text.anchor, text.text)) {
            continue;
        }
        if (text.role == kWatchedText) {
            state.seen = true;
        } else if (!state.inStopLine) {
            state.inStopLine = true;
            state.lineEnd = kNone;
            const std::size_t end = at - text.anchor + text.text.size();
            state.tailClear =
                !prepared.stopTailWatched && end < reader.filled && reader.bytes[end] == '\n';
            if (state.tailClear) {
                state.lineEnd = end;
            }
        }
    }
    return false;
}

// Looks through the block bytes [reader.next, sure), in which no occurrence
// of a text of the search can be missed, and hands out what it has looked
// through, counting its line ends. Returns true when the search is over.
bool SearchWindow(LineReader& reader, const PreparedSearch& prepared, SearchState& state,
                  std::size_t sure) {
    for (;;) {
        std::size_t limit = sure;
        if (state.inStopLine) {
            if (state.lineEnd == kNone) {
                const std::size_t found = FindLineEnd(reader.bytes, state.resume, sure);
                if (found < sure) {
                    state.lineEnd = found;
                }
            }
            limit = std::min(limit, state.lineEnd);
        }
        // In the stop line only watched texts are left to look for; it holds
        // no LF before its line end.
        const bool looking =
            !state.inStopLine || (prepared.watches && !state.seen && !state.tailClear);
        const std::size_t at = looking ? FindSearchByte(prepared.bytes, reader.bytes, state.resume,
                                                        limit, reader.dropped == 0, reader.lineEnds)
                                       : limit;
        if (at == limit) {
            if (limit == state.lineEnd) {
                reader.next = state.lineEnd + 1;
                reader.lineNumber = ++reader.lineEnds;
                return true;
            }
            reader.next = sure;
            state.resume = sure;
            return false;
        }
        state.resume = at + 1;
        if (LookAt(reader, prepared, state, at)) {
            reader.next = at;
            reader.atStartLine = true;
            reader.lineNumber = reader.lineEnds;
            return true;
        }
    }
}

// A number for a new opening of a reader, never 0 and never given twice.
std::uint64_t NextOpening() {
    static std::uint64_t openings = 0;
    return ++openings;
}

}  // namespace

bool OpenLineReader(LineReader& reader, const std::string& path, std::size_t blockSize) {
    reader = LineReader{};
    reader.opening = NextOpening();
    reader.blockSize = std::max(blockSize, kMinLineBlockSize);
    reader.block.reset(TryAllocateBytes(reader.blockSize));
    if (!reader.block) {
        reader.errorText = std::strerror(ENOMEM);
        return false;
    }
    // Byte for byte: a text-mode read would end the file at a Ctrl-Z byte on
    // some platforms and hide what follows it.
    reader.file = OpenFileStream(path, "rb", reader.errorText);
    if (reader.file == nullptr) {
        reader.block.reset();
        return false;
    }
    reader.bytes = reader.block.get();
    reader.crLfEnds = TextLineEndIsCrLf();
    return true;
}

bool OpenLineReaderOnText(LineReader& reader, std::string_view text) {
    reader = LineReader{};
    reader.opening = NextOpening();
    reader.blockSize = kLineBlockSize;
    reader.text = text;
    reader.bytes = text.data();
    reader.filled = text.size();
    reader.drained = true;
    reader.crLfEnds = TextLineEndIsCrLf();
    CountBytes(reader);
    return true;
}

std::string_view ReadLinePiece(LineReader& reader, std::size_t overlap) {
    // Bytes already searched for a line end, counted from reader.next; a
    // refill only adds bytes behind them.
    std::size_t searched = 0;
    for (;;) {
        // A text in memory is unread to its end: the line end is looked for
        // only as far as a piece reaches.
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

std::string_view ReadLine(LineReader& reader) {
    const std::string_view first = ReadLinePiece(reader);
    if (reader.lineEnded) {
        return first;
    }
    reader.line.assign(first);
    do {
        reader.line.append(ReadLinePiece(reader));
    } while (!reader.lineEnded);
    return reader.line;
}

bool ReadLinesThrough(LineReader& reader, PreparedSearch& search) {
    MakeReady(reader, search);
    reader.atStartLine = false;
    reader.lineEnded = true;
    reader.linePosition = 0;
    // Most often the search is over at once: the next line is a start line,
    // as when the blocks of a log follow each other.
    if (reader.next + search.longest <= reader.filled && StartTextAt(reader, search, reader.next)) {
        reader.atStartLine = true;
        reader.lineNumber = reader.lineEnds;
        return false;
    }
    SearchState state;
    state.resume = reader.next;
    state.floor = reader.next;
    for (;;) {
        // Of the bytes in the block, those from which every text fits into
        // it; all of them once nothing follows.
        std::size_t sure = reader.filled;
        if (!reader.drained) {
            sure = reader.filled - reader.next >= search.longest
                       ? reader.filled - (search.longest - 1)
                       : reader.next;
        }
        if (SearchWindow(reader, search, state, sure)) {
            return state.seen;
        }
        if (reader.drained && reader.next == reader.filled) {
            // The last line had no line end, or there was no line left.
            reader.atEnd = true;
            reader.lineNumber = reader.lineEnds + 1;
            return state.seen;
        }
        // The refill moves the bytes to the front of the block.
        const std::size_t looked = reader.next;
        FillBlock(reader);
        const std::size_t moved = looked - reader.next;
        state.floor = state.floor > moved ? state.floor - moved : 0;
        state.resume = reader.next;
        state.lineEnd = kNone;
        state.tailClear = false;
    }
}

PreparedSearch PrepareSearch(const LineSearch& search) {
    PreparedSearch prepared;
    prepared.search = search;
    return prepared;
}

bool ReadLinesThrough(LineReader& reader, const LineSearch& search) {
    PreparedSearch prepared = PrepareSearch(search);
    return ReadLinesThrough(reader, prepared);
}

bool ReadLinesThrough(LineReader& reader, std::string_view stopText,
                      std::span<const std::string_view> watched) {
    return ReadLinesThrough(reader, LineSearch{stopText, {}, watched});
}

void CloseLineReader(LineReader& reader) {
    ++reader.refills;
    // Only read: its close loses nothing.
    std::string ignored;
    CloseFileStream(reader.file, ignored);
    reader.file = nullptr;
    reader.block.reset();
    reader.text = {};
    reader.bytes = nullptr;
    reader.next = 0;
    reader.filled = 0;
    reader.line = std::string();
}
