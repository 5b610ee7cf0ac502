// Looking through the lines of a LineReader for a few short texts without
// handing the lines out: the search a log scan spends its time in. One pass
// over the block finds the few places where a text may stand, whatever the
// lengths of the lines, in no memory but the reader's block.
#pragma once

#include <cstddef>
#include <cstdint>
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
    std::size_t startCount = 0;  // of them start texts
    bool watches = false;
    // The bytes of the stop text after the one it is looked for by hold the
    // byte some watched text is looked for by.
    bool stopTailWatched = false;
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

// What one whole line holds of the texts of a search.
struct LineHolds {
    bool startText = false;  // it starts with a start text
    bool stopText = false;   // it holds the stop text
    bool watched = false;    // it holds a watched text
};

// What `line`, a whole line without its line end (such as PeekWholeLines
// gives), holds of the texts of `search`, told by the very compares
// ReadLinesThrough makes, so that a caller deciding about whole lines and
// ReadLinesThrough follow one rule. Makes `search` ready for `reader` as
// ReadLinesThrough does.
LineHolds LookThroughLine(const LineReader& reader, PreparedSearch& search, std::string_view line);
