// Looking through the lines of a LineReader for a few short texts without
// handing the lines out: the search a log scan spends its time in. One pass
// over the block finds the few places where a text may stand, whatever the
// lengths of the lines, in no memory but the reader's block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "text/byte_search.h"
#include "text/line_reader.h"

// What ReadLinesThrough looks for: at most kMaxSearchTexts texts in all, each
// of 1 to kMaxLineText bytes and holding no line end.
inline constexpr std::size_t kMaxSearchTexts = 8;
struct LineSearch {
    // The line holding it is the last one read; empty for none.
    std::string_view stopText;
    // The search stops before a line starting with one of them, which is
    // left for the next read.
    std::span<const std::string_view> startTexts;
    // Told when a line read holds one of them.
    std::span<const std::string_view> watched;
};

// A search made ready for one reader: which byte of each text is looked for
// first (for a start text its first byte at a line start, for any other the
// one that, by what the reader read first, adds the fewest places to look
// at), so that one pass over the block finds the few places where a text may
// stand. ReadLinesThrough makes it ready on first use with a reader; keep it
// for all the searches of a file.
enum SearchRole : unsigned char { kStopText, kStartText, kWatchedText };
struct SearchText {
    std::string_view text;
    SearchRole role = kStopText;
    std::size_t anchor = 0;  // offset of the byte looked for
};
struct PreparedSearch {
    LineSearch search;
    std::uint64_t readyFor = 0;  // the opening of the reader it was made ready for; 0: none
    SearchText texts[kMaxSearchTexts];
    std::size_t count = 0;
    std::size_t startCount = 0;  // of them start texts: the first ones
    bool watches = false;
    // The bytes of the stop text after the one it is looked for by hold the
    // byte some watched text is looked for by.
    bool stopTailWatched = false;
    bool hasStop = false;  // the stop text is one of the texts
    // The stop text itself holds a watched text.
    bool stopHoldsWatched = false;
    std::size_t longest = 1;
    SearchBytes bytes;
};

// `search`, to be made ready by the first ReadLinesThrough with it.
PreparedSearch PrepareSearch(const LineSearch& search);

// Reads lines, from where the last read ended, up to and including the first
// one that holds search.stopText, up to (and not including) the first one
// that starts with a start text, or up to the end of the file, whichever
// comes first, without handing them out; a line that both holds the stop text
// and starts with a start text counts as the latter. Returns true when any of
// the lines read holds one of search.watched. Afterwards AtStartLine tells
// whether it stopped before a start line, and LineReaderAtEnd whether it
// reached the end of the file. Looks through whole blocks at once, which is
// much faster than line by line when the lines are short; lines of any
// length take no more memory than the block.
bool ReadLinesThrough(LineReader& reader, PreparedSearch& search);

// What one whole line holds of the texts of a search: a set of the bits
// below. (One word rather than a record of flags, which a compiler may hand
// back through memory in pieces and read back whole, a stall in every call.)
using LineHolds = unsigned;
inline constexpr LineHolds kHoldsStartText = 1;  // it starts with a start text
inline constexpr LineHolds kHoldsStopText = 2;   // it holds the stop text
inline constexpr LineHolds kHoldsWatched = 4;    // it holds a watched text

// Makes `search` ready for `reader`, as the first ReadLinesThrough or
// LookThroughLine with it does; a search ready for it already stays as it is.
void MakeSearchReady(const LineReader& reader, PreparedSearch& search);

// Adds the bytes the stop and watched texts of `search` (made ready) are
// looked for by to the anywhere bytes of `bytes`. Returns false when they
// do not all fit.
bool AddCandidateBytes(const PreparedSearch& search, SearchBytes& bytes);

// What `line`, a whole line without its line end (such as a walk of
// PeekLineBytes gives, text/line_walk.h), holds of the texts of `search`, told by the very compares
// ReadLinesThrough makes, so that a caller deciding about whole lines and
// ReadLinesThrough follow one rule. Makes `search` ready for `reader` as
// ReadLinesThrough does. `mayHoldTexts` false says that the line holds no
// byte AddCandidateBytes adds for `search` (the walk tells): only
// the start texts are then compared.
LineHolds LookThroughLine(const LineReader& reader, PreparedSearch& search, std::string_view line,
                          bool mayHoldTexts = true);

// Which stop and watched texts of `search` (made ready) stand in `line`,
// found through the bytes they are looked for by, byte by byte.
LineHolds LookThroughLineBytes(const PreparedSearch& search, std::string_view line);

// Whether `line` starts with a start text of `search` (made ready). In line:
// a scan asks it of every line that starts with a start text's first byte,
// the end line of every block among them.
inline bool StartsWithStartText(const PreparedSearch& search, std::string_view line) {
    // The start texts are the first texts of a search made ready.
    for (std::size_t i = 0; i < search.startCount; ++i) {
        const SearchText& text = search.texts[i];
        if (line.size() >= text.text.size() && line[0] == text.text[0] &&
            SameShortBytes(line.data(), text.text.data(), text.text.size())) {
            return true;
        }
    }
    return false;
}

// LookThroughLine for a search made ready for the reader already
// (MakeSearchReady), in line: the few compares most lines need are made
// here, and only a line that may hold a text is looked through byte by byte.
inline LineHolds LookThroughReadyLine(const PreparedSearch& search, std::string_view line,
                                      bool mayHoldTexts) {
    LineHolds holds = 0;
    // Most lines start with no byte a start text starts with.
    if (!line.empty() &&
        (search.bytes.kinds[static_cast<unsigned char>(line[0])] & kLineStartByte) != 0 &&
        StartsWithStartText(search, line)) {
        holds |= kHoldsStartText;
    }
    if (!mayHoldTexts || search.count == search.startCount) {
        return holds;
    }
    // Most end lines hold the stop text alone.
    const std::string_view stop = search.search.stopText;
    if (search.hasStop && line.size() == stop.size() &&
        SameShortBytes(line.data(), stop.data(), stop.size())) {
        return holds | kHoldsStopText | (search.stopHoldsWatched ? kHoldsWatched : 0);
    }
    return holds | LookThroughLineBytes(search, line);
}
