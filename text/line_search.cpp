#include "text/line_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/byte_search.h"
#include "text/line_block.h"

namespace {

constexpr std::size_t kNone = SIZE_MAX;

// Whether `text` stands at offset `at` of the `size` bytes at `bytes`,
// wholly within them.
bool TextAt(const char* bytes, std::size_t size, std::size_t at, std::string_view text) {
    return at + text.size() <= size && bytes[at] == text[0] &&
           SameShortBytes(bytes + at, text.data(), text.size());
}

// Whether a start text of the search begins the `size` bytes at `bytes`.
bool StartsWithStartText(const PreparedSearch& prepared, const char* bytes, std::size_t size) {
    return ::StartsWithStartText(prepared, std::string_view(bytes, size));
}

// Whether a start text of the search begins at block offset `at`, at a line
// start.
bool StartTextAt(const LineReader& reader, const PreparedSearch& prepared, std::size_t at) {
    return StartsLine(reader, at) &&
           StartsWithStartText(prepared, reader.bytes + at, reader.filled - at);
}

// Whether `text`, a stop or watched text, stands with the byte it is looked
// for by at offset `at` of `bytes`, within [floor, size).
bool FoundThrough(const SearchText& text, const char* bytes, std::size_t floor, std::size_t size,
                  std::size_t at) {
    return text.role != kStartText && bytes[at] == text.text[text.anchor] &&
           at >= floor + text.anchor && TextAt(bytes, size, at - text.anchor, text.text);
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
    prepared.startCount += role == kStartText ? 1 : 0;
    prepared.hasStop = prepared.hasStop || role == kStopText;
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
    for (std::size_t i = 0; i < prepared.count; ++i) {
        const SearchText& text = prepared.texts[i];
        prepared.stopHoldsWatched = prepared.stopHoldsWatched ||
                                    (prepared.hasStop && text.role == kWatchedText &&
                                     search.stopText.find(text.text) != std::string_view::npos);
    }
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
        if (!FoundThrough(text, reader.bytes, state.floor, reader.filled, at)) {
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

}  // namespace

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

void MakeSearchReady(const LineReader& reader, PreparedSearch& search) {
    MakeReady(reader, search);
}

bool AddCandidateBytes(const PreparedSearch& search, SearchBytes& bytes) {
    for (std::size_t i = 0; i < search.count; ++i) {
        const SearchText& text = search.texts[i];
        if (text.role != kStartText &&
            !AddSearchByte(bytes, static_cast<unsigned char>(text.text[text.anchor]), false)) {
            return false;
        }
    }
    return true;
}

LineHolds LookThroughLine(const LineReader& reader, PreparedSearch& search, std::string_view line,
                          bool mayHoldTexts) {
    MakeReady(reader, search);
    return LookThroughReadyLine(search, line, mayHoldTexts);
}

LineHolds LookThroughLineBytes(const PreparedSearch& search, std::string_view line) {
    LineHolds holds = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if ((search.bytes.kinds[static_cast<unsigned char>(line[at])] & kAnywhereByte) == 0) {
            continue;
        }
        for (std::size_t i = 0; i < search.count; ++i) {
            const SearchText& text = search.texts[i];
            if (FoundThrough(text, line.data(), 0, line.size(), at)) {
                holds |= text.role == kWatchedText ? kHoldsWatched : kHoldsStopText;
            }
        }
    }
    return holds;
}

PreparedSearch PrepareSearch(const LineSearch& search) {
    PreparedSearch prepared;
    prepared.search = search;
    return prepared;
}
