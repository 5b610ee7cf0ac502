#include "text/line_reader.h"

#include <cstring>

#include <algorithm>

#include "platform/file_ops.h"
#include "platform/process_env.h"

namespace {

// The first byte of the bytes being read: the block, or the text.
const char* Bytes(const LineReader& reader) {
    return reader.file != nullptr ? reader.block.data() : reader.text.data();
}

// Moves the bytes not handed out yet to the front of the block, grows the
// block when they fill it, and reads from the file behind them. Returns false
// when nothing more could be read: at the end of the file, or after a read
// error (then also sets reader.failed).
bool FillBlock(LineReader& reader) {
    if (reader.drained || reader.file == nullptr) {
        return false;
    }
    ++reader.refills;
    const std::size_t kept = reader.filled - reader.next;
    if (reader.next > 0 && kept > 0) {
        std::memmove(reader.block.data(), reader.block.data() + reader.next, kept);
    }
    reader.next = 0;
    reader.filled = kept;
    if (kept == reader.block.size()) {
        reader.block.resize(reader.block.size() * 2);
    }
    const std::size_t wanted = reader.block.size() - kept;
    const std::size_t got = ReadStreamBytes(reader.file, reader.block.data() + kept, wanted);
    reader.filled += got;
    if (got < wanted) {
        // A short read means the end of the file or an error; only a set end
        // flag proves the former, so anything else counts as an error.
        reader.drained = true;
        if (std::feof(reader.file) == 0 || std::ferror(reader.file) != 0) {
            reader.failed = true;
        }
    }
    return got > 0;
}

// The bytes of the block not handed out yet.
std::string_view Unread(const LineReader& reader) {
    return std::string_view(Bytes(reader) + reader.next, reader.filled - reader.next);
}

// Whether `text` contains any of `watched`.
bool ContainsAny(std::string_view text, std::span<const std::string_view> watched) {
    for (const std::string_view item : watched) {
        if (text.find(item) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Whether the cached offsets were made for `watched` and can answer for the
// block bytes [begin, end).
bool WatchCacheHolds(const LineReader& reader, std::span<const std::string_view> watched,
                     std::size_t begin, std::size_t end) {
    const WatchCache& cache = reader.watch;
    if (cache.refill != reader.refills || cache.count != watched.size() || begin < cache.from ||
        end > cache.limit) {
        return false;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
        // The same view, not merely equal text: then the bytes are the same.
        if (cache.texts[i].data() != watched[i].data() ||
            cache.texts[i].size() != watched[i].size()) {
            return false;
        }
    }
    return true;
}

// The block offset of the first occurrence of `text` in [begin, limit), or
// limit when there is none.
std::size_t NextOccurrence(const LineReader& reader, std::string_view text, std::size_t begin,
                           std::size_t limit) {
    const std::string_view rest(Bytes(reader) + begin, limit - begin);
    const std::size_t found = rest.find(text);
    return found == std::string_view::npos ? limit : begin + found;
}

// Whether the block bytes [begin, end) contain any of `watched`, where `end`
// ends a line and `limit` (at least `end`) ends the whole lines in the block.
// Watched texts hold no line end, so one that starts in the range lies in it.
// Each text is looked for up to `limit` and its next offset kept: the next
// ranges of the same block ask again without a search until they pass it.
bool ContainsAnyWatched(LineReader& reader, std::span<const std::string_view> watched,
                        std::size_t begin, std::size_t end, std::size_t limit) {
    if (watched.size() > kMaxCachedWatches) {
        const std::string_view range(Bytes(reader) + begin, end - begin);
        return ContainsAny(range, watched);
    }
    WatchCache& cache = reader.watch;
    if (!WatchCacheHolds(reader, watched, begin, end)) {
        cache.refill = reader.refills;
        cache.from = begin;
        cache.limit = limit;
        cache.count = watched.size();
        for (std::size_t i = 0; i < watched.size(); ++i) {
            cache.texts[i] = watched[i];
            cache.next[i] = NextOccurrence(reader, watched[i], begin, limit);
        }
    }
    bool seen = false;
    for (std::size_t i = 0; i < cache.count; ++i) {
        // An occurrence before the range has been passed; the next one may
        // lie in it.
        if (cache.next[i] < begin) {
            cache.next[i] = NextOccurrence(reader, watched[i], begin, cache.limit);
        }
        seen = seen || cache.next[i] < end;
    }
    return seen;
}

// The number of line ends in `bytes`.
long long CountLineEnds(std::string_view bytes) {
    return static_cast<long long>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// `line`, read up to its LF, without the CR that ends it where that belongs
// to the line end.
std::string_view WithoutLineEnd(const LineReader& reader, std::string_view line) {
    if (reader.crLfEnds && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// The whole lines at the front of the unread bytes, refilling until there is
// at least one; at the end of the file a last line without a line end counts
// as whole. Empty only when the file has nothing more to give.
std::string_view WholeLines(LineReader& reader) {
    for (;;) {
        const std::string_view unread = Unread(reader);
        const std::size_t lastEnd = unread.rfind('\n');
        if (lastEnd != std::string_view::npos) {
            return unread.substr(0, lastEnd + 1);
        }
        if (!FillBlock(reader)) {
            return Unread(reader);
        }
    }
}

}  // namespace

bool OpenLineReader(LineReader& reader, const std::string& path, std::size_t blockSize) {
    reader = LineReader{};
    // Byte for byte: a text-mode read would end the file at a Ctrl-Z byte on
    // some platforms and hide what follows it.
    reader.file = OpenFileStream(path, "rb");
    if (reader.file == nullptr) {
        return false;
    }
    reader.crLfEnds = TextLineEndIsCrLf();
    reader.block.resize(blockSize > 0 ? blockSize : 1);
    return true;
}

bool OpenLineReaderOnText(LineReader& reader, std::string_view text) {
    reader = LineReader{};
    reader.text = text;
    reader.filled = text.size();
    reader.drained = true;
    reader.crLfEnds = TextLineEndIsCrLf();
    return true;
}

std::string_view ReadLine(LineReader& reader) {
    // Bytes already searched for a line end, counted from reader.next; a
    // refill only adds bytes behind them.
    std::size_t searched = 0;
    for (;;) {
        const std::string_view unread = Unread(reader);
        const std::size_t lineEnd = unread.find('\n', searched);
        if (lineEnd != std::string_view::npos) {
            reader.next += lineEnd + 1;
            reader.lineNumber = ++reader.lineEnds;
            return WithoutLineEnd(reader, unread.substr(0, lineEnd));
        }
        searched = unread.size();
        if (!FillBlock(reader)) {
            // The refill may have moved the bytes; the last line is what is
            // left unread.
            const std::string_view lastLine = Unread(reader);
            reader.next = reader.filled;
            reader.atEnd = true;
            reader.lineNumber = reader.lineEnds + 1;
            return lastLine;
        }
    }
}

bool ReadLinesThrough(LineReader& reader, std::string_view stopText,
                      std::span<const std::string_view> watched) {
    bool seen = false;
    for (;;) {
        const std::string_view lines = WholeLines(reader);
        if (lines.empty()) {
            reader.atEnd = true;
            reader.lineNumber = reader.lineEnds + 1;
            return seen;
        }
        std::size_t taken = lines.size();
        const std::size_t stop = lines.find(stopText);
        if (stop != std::string_view::npos) {
            const std::size_t lineEnd = lines.find('\n', stop);
            taken = lineEnd == std::string_view::npos ? lines.size() : lineEnd + 1;
        }
        seen = seen || (!watched.empty() &&
                        ContainsAnyWatched(reader, watched, reader.next, reader.next + taken,
                                           reader.next + lines.size()));
        reader.next += taken;
        reader.lineEnds += CountLineEnds(lines.substr(0, taken));
        if (lines[taken - 1] != '\n') {
            reader.atEnd = true;
            reader.lineNumber = reader.lineEnds + 1;
            return seen;
        }
        reader.lineNumber = reader.lineEnds;
        if (stop != std::string_view::npos) {
            return seen;
        }
    }
}

void CloseLineReader(LineReader& reader) {
    ++reader.refills;
    CloseFileStream(reader.file);
    reader.file = nullptr;
    reader.block = std::vector<char>();
    reader.text = {};
    reader.next = 0;
    reader.filled = 0;
}
