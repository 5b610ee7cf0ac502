#include "run/line_reader.h"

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
        // Watched texts hold no line end, so one found in these lines lies
        // within one of them.
        seen = seen || ContainsAny(lines.substr(0, taken), watched);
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
    CloseFileStream(reader.file);
    reader.file = nullptr;
    reader.block = std::vector<char>();
    reader.next = 0;
    reader.filled = 0;
}
