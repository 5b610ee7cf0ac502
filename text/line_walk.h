// Walking the lines of a text from the marks of its bytes (MarkLineBytes):
// each line is found from the bit of its LF and told whether any of its
// bytes is a candidate, in a few instructions a line, so that a caller
// deciding about many short lines looks closer only at the few that may
// hold a text it looks for. The text is marked a window at a time, in the
// one pass over its bytes that finds the line ends and the candidates.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/byte_search.h"

// The marks of one window of a walk's text.
struct LineMarks {
    std::uint64_t lineEnds[kMaxMarkWords] = {};
    std::uint64_t candidates[kMaxMarkWords] = {};
};

// Where a walk stands: the window being walked and the word of its marks it
// has reached. Filled by StartLineWalk, moved on by NextWalkedLine; kept
// apart from the marks, which the marking pass writes through memory, so
// that a walk in a caller's loop stays in registers.
struct LineWalk {
    LineMarks* marks = nullptr;
    const SearchBytes* bytes = nullptr;
    const char* text = nullptr;
    std::size_t size = 0;
    std::size_t windowEnd = 0;  // the end of the bytes marked so far
    std::size_t base = 0;       // the offset of bit 0 of the word walked
    std::size_t word = 0;       // the word walked, in the window
    std::size_t words = 0;      // the words of the window
    std::uint64_t ends = 0;     // the LFs of that word not walked yet
    std::uint64_t found = 0;    // its candidates not in a line walked yet
    bool pending = false;       // a candidate since the start of the next line
    std::size_t start = 0;      // the offset of the next line
};

// A walk from the first line of `text`, whose candidates are the anywhere
// bytes of `bytes`, marked into `marks`; all three are kept by pointer for
// the walk.
inline LineWalk StartLineWalk(const SearchBytes& bytes, std::string_view text, LineMarks& marks) {
    LineWalk walk;
    walk.marks = &marks;
    walk.bytes = &bytes;
    walk.text = text.data();
    walk.size = text.size();
    return walk;
}

// Marks the next window of the walk's text. Returns false when the text has
// none left.
inline bool MarkNextWindow(LineWalk& walk) {
    if (walk.windowEnd >= walk.size) {
        return false;
    }
    const std::size_t from = walk.windowEnd;
    const std::size_t to = walk.size - from > kMaxMarkedBytes ? from + kMaxMarkedBytes : walk.size;
    MarkLineBytes(*walk.bytes, walk.text, from, to, walk.marks->lineEnds, walk.marks->candidates);
    walk.windowEnd = to;
    walk.base = from;
    walk.word = 0;
    walk.words = (to - from + 63) / 64;
    walk.ends = walk.marks->lineEnds[0];
    walk.found = walk.marks->candidates[0];
    return true;
}

// The next whole line of the walk's text, without its LF, in `line`, and in
// `marked` whether any of its bytes is a candidate. Returns false after the
// last line that ends with a LF; bytes after it are no line of the walk. In
// line: a scan of short lines calls it for every line.
inline bool NextWalkedLine(LineWalk& walk, std::string_view& line, bool& marked) {
    while (walk.ends == 0) {
        walk.pending = walk.pending || walk.found != 0;
        if (walk.word + 1 < walk.words) {
            ++walk.word;
            walk.base += 64;
            walk.ends = walk.marks->lineEnds[walk.word];
            walk.found = walk.marks->candidates[walk.word];
        } else if (!MarkNextWindow(walk)) {
            return false;
        }
    }
    const int bit = std::countr_zero(walk.ends);
    // The bits up to and including the LF's; all of them for bit 63.
    const std::uint64_t through = (std::uint64_t{2} << bit) - 1;
    const std::size_t end = walk.base + static_cast<std::size_t>(bit);
    line = std::string_view(walk.text + walk.start, end - walk.start);
    marked = walk.pending || (walk.found & through) != 0;
    walk.pending = false;
    walk.found &= ~through;
    walk.ends &= walk.ends - 1;
    walk.start = end + 1;
    return true;
}

// The offset in the walk's text of the next line: where the lines walked so
// far end, with their LFs.
inline std::size_t WalkedBytes(const LineWalk& walk) {
    return walk.start;
}
