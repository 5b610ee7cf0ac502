#include "text/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/file_ops.h"
#include "platform/process_env.h"

namespace {

// Bytes already handed out that a refill keeps in front of the unread ones,
// so that whether the next byte starts a line can always be told from the
// byte before it.
constexpr std::size_t kHistory = 1;

constexpr std::size_t kNone = SIZE_MAX;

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
    errno = 0;
    const std::size_t got =
        wanted == 0 ? 0 : ReadStreamBytes(reader.file, reader.block.get() + kept, wanted);
    reader.filled += got;
    if (got < wanted) {
        // A short read means the end of the file or an error; only a set end
        // flag proves the former, so anything else counts as an error.
        const int error = errno;
        reader.drained = true;
        if (std::feof(reader.file) == 0 || StreamHasError(reader.file)) {
            reader.failed = true;
            // A read that failed without saying why failed on the device.
            reader.error = error != 0 ? error : EIO;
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

// The number of line ends in `bytes`. Eight bytes at a time: a byte of a
// word is a LF when it is 0 after the XOR with LFs, which the high bit of
// each byte of `lfs` tells exactly (the sum cannot carry into the next
// byte); the flags are summed through a multiplication into the top byte.
long long CountLineEnds(std::string_view bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    long long count = 0;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        const std::uint64_t x = word ^ (kOnes * '\n');
        const std::uint64_t lfs = ~(((x & kLow7) + kLow7) | x | kLow7);
        count += static_cast<long long>(((lfs >> 7) * kOnes) >> 56);
    }
    for (; at < bytes.size(); ++at) {
        count += bytes[at] == '\n' ? 1 : 0;
    }
    return count;
}

// Hands the bytes up to `to` out as read, counting their line ends.
void Consume(LineReader& reader, std::size_t to) {
    reader.lineEnds +=
        CountLineEnds(std::string_view(reader.bytes + reader.next, to - reader.next));
    reader.next = to;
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

// The block offset of the first occurrence of `text` in the block at or
// after `from`, or kNone; with `atLineStart`, of the first that starts a
// line. Answered from the cache slot `slot` while it holds an answer for the
// same text (the same view, not merely equal text) from no later offset.
std::size_t FindText(LineReader& reader, std::size_t slot, std::string_view text, std::size_t from,
                     bool atLineStart) {
    TextCache& cache = reader.cache;
    const bool cached = slot < kMaxCachedTexts;
    if (cached && cache.refill == reader.refills && cache.texts[slot].data() == text.data() &&
        cache.texts[slot].size() == text.size() && cache.from[slot] <= from &&
        cache.found[slot] >= from) {
        return cache.found[slot];
    }
    const std::string_view block(reader.bytes, reader.filled);
    std::size_t found = block.find(text, from);
    while (atLineStart && found != std::string_view::npos && !StartsLine(reader, found)) {
        found = block.find(text, found + 1);
    }
    found = found == std::string_view::npos ? kNone : found;
    if (cached) {
        if (cache.refill != reader.refills) {
            cache = TextCache{};
            cache.refill = reader.refills;
        }
        cache.texts[slot] = text;
        cache.from[slot] = from;
        cache.found[slot] = found;
    }
    return found;
}

// The cache slots of the texts of a search, by their part in it, so that
// searches that share a text share its slot: the stop text, then up to
// kCachedStartTexts start texts, then the watched texts. Texts beyond the
// slots are looked for without the cache.
constexpr std::size_t kCachedStartTexts = 3;
std::size_t StartSlot(std::size_t i) {
    return i < kCachedStartTexts ? 1 + i : kNone;
}
std::size_t WatchedSlot(std::size_t i) {
    return 1 + kCachedStartTexts + i;
}

// The block offset of the first line start at or after `from` that starts
// with a start text, or kNone.
std::size_t FindStartLine(LineReader& reader, const LineSearch& search, std::size_t from) {
    std::size_t first = kNone;
    for (std::size_t i = 0; i < search.startTexts.size(); ++i) {
        first = std::min(first, FindText(reader, StartSlot(i), search.startTexts[i], from, true));
    }
    return first;
}

// Whether a watched text starts in the block bytes [from, to).
bool WatchedBetween(LineReader& reader, const LineSearch& search, std::size_t from,
                    std::size_t to) {
    for (std::size_t i = 0; i < search.watched.size(); ++i) {
        if (FindText(reader, WatchedSlot(i), search.watched[i], from, false) < to) {
            return true;
        }
    }
    return false;
}

// The length of the longest text of `search`, at least 1.
std::size_t LongestText(const LineSearch& search) {
    std::size_t longest = std::max<std::size_t>(search.stopText.size(), 1);
    for (const std::string_view text : search.startTexts) {
        longest = std::max(longest, text.size());
    }
    for (const std::string_view text : search.watched) {
        longest = std::max(longest, text.size());
    }
    return longest;
}

// Where ReadLinesThrough stands within its lines.
struct SearchState {
    bool seen = false;        // a watched text was found
    bool inStopLine = false;  // the stop text was found; its line end is next
    std::size_t stopAt = 0;   // block offset of the stop text, while in its line
};

// Looks through the block bytes [reader.next, sure), in which no occurrence
// of a text of the search can be missed, and hands out what it has looked
// through. Returns true when the search is over.
bool SearchWindow(LineReader& reader, const LineSearch& search, SearchState& state,
                  std::size_t sure) {
    const std::size_t from = reader.next;
    if (!state.inStopLine) {
        const std::size_t start = FindStartLine(reader, search, from);
        const std::size_t stop =
            search.stopText.empty() ? kNone : FindText(reader, 0, search.stopText, from, false);
        if (start < sure && start <= stop) {
            state.seen = state.seen || WatchedBetween(reader, search, from, start);
            Consume(reader, start);
            reader.atStartLine = true;
            reader.lineNumber = reader.lineEnds;
            return true;
        }
        if (stop < sure) {
            state.inStopLine = true;
            state.stopAt = stop;
        }
    }
    if (state.inStopLine) {
        const std::string_view rest(reader.bytes + state.stopAt, sure - state.stopAt);
        const std::size_t lineEnd = rest.find('\n');
        if (lineEnd != std::string_view::npos) {
            const std::size_t end = state.stopAt + lineEnd;
            state.seen = state.seen || WatchedBetween(reader, search, from, end);
            Consume(reader, end + 1);
            reader.lineNumber = reader.lineEnds;
            return true;
        }
    }
    state.seen = state.seen || WatchedBetween(reader, search, from, sure);
    Consume(reader, sure);
    // The stop text's line goes on after the bytes looked through.
    state.stopAt = sure;
    return false;
}

}  // namespace

bool OpenLineReader(LineReader& reader, const std::string& path, std::size_t blockSize) {
    reader = LineReader{};
    reader.blockSize = std::max(blockSize, kMinLineBlockSize);
    reader.block.reset(new (std::nothrow) char[reader.blockSize]);
    if (!reader.block) {
        reader.error = errno = ENOMEM;
        return false;
    }
    // Byte for byte: a text-mode read would end the file at a Ctrl-Z byte on
    // some platforms and hide what follows it.
    errno = 0;
    reader.file = OpenFileStream(path, "rb");
    if (reader.file == nullptr) {
        reader.error = errno != 0 ? errno : EIO;
        reader.block.reset();
        errno = reader.error;
        return false;
    }
    reader.bytes = reader.block.get();
    reader.crLfEnds = TextLineEndIsCrLf();
    return true;
}

bool OpenLineReaderOnText(LineReader& reader, std::string_view text) {
    reader = LineReader{};
    reader.blockSize = kLineBlockSize;
    reader.text = text;
    reader.bytes = text.data();
    reader.filled = text.size();
    reader.drained = true;
    reader.crLfEnds = TextLineEndIsCrLf();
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
        const std::size_t lineEnd = unread.substr(0, MaxPiece(reader) + 1).find('\n', searched);
        if (lineEnd != std::string_view::npos) {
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

bool ReadLinesThrough(LineReader& reader, const LineSearch& search) {
    reader.atStartLine = false;
    reader.lineEnded = true;
    reader.linePosition = 0;
    const std::size_t longest = LongestText(search);
    SearchState state;
    for (;;) {
        // Of the bytes in the block, those from which every text fits into
        // it; all of them once nothing follows.
        std::size_t sure = reader.filled;
        if (!reader.drained) {
            sure = reader.filled - reader.next >= longest ? reader.filled - (longest - 1)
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
        const std::size_t looked = reader.next;
        FillBlock(reader);
        // The refill moved the bytes: the stop text's line goes on at the
        // front.
        state.stopAt = state.stopAt - looked + reader.next;
    }
}

bool ReadLinesThrough(LineReader& reader, std::string_view stopText,
                      std::span<const std::string_view> watched) {
    return ReadLinesThrough(reader, LineSearch{stopText, {}, watched});
}

void CloseLineReader(LineReader& reader) {
    ++reader.refills;
    CloseFileStream(reader.file);
    reader.file = nullptr;
    reader.block.reset();
    reader.text = {};
    reader.bytes = nullptr;
    reader.next = 0;
    reader.filled = 0;
    reader.line = std::string();
}
