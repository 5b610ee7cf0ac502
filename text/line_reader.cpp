#include "text/line_reader.h"

#include <cstring>

#include "platform/file_ops.h"

namespace {

// Moves the bytes not handed out yet to the front of the block, grows the
// block when they fill it, and reads from the file behind them. Returns false
// when nothing more could be read: at the end of the file, or after a read
// error (then also sets reader.failed).
bool FillBlock(LineReader& reader) {
    if (reader.drained) {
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
    return std::string_view(reader.block.data() + reader.next, reader.filled - reader.next);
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
    const std::string_view rest(reader.block.data() + begin, limit - begin);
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
        const std::string_view range(reader.block.data() + begin, end - begin);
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
    reader.file = OpenFileStream(path, "r");
    if (reader.file == nullptr) {
        return false;
    }
    reader.block.resize(blockSize > 0 ? blockSize : 1);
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
            return unread.substr(0, lineEnd);
        }
        searched = unread.size();
        if (!FillBlock(reader)) {
            // The refill may have moved the bytes; the last line is what is
            // left unread.
            const std::string_view lastLine = Unread(reader);
            reader.next = reader.filled;
            reader.atEnd = true;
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
        if (lines[taken - 1] != '\n') {
            reader.atEnd = true;
            return seen;
        }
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
    reader.next = 0;
    reader.filled = 0;
}
