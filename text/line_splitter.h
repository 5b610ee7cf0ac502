// Lines of a text that arrives in pieces, pushed by whatever makes it (the
// expander of a sealed file hands its output on as it goes), cut as a
// Windows text-mode read cuts a file, on every platform, so that one text
// gives the same lines wherever it is read: a line ends at a LF, and a CR
// right before the LF belongs to the line end; every other byte, a lone CR,
// a CR at the very end of the text and Ctrl-Z included, is part of its line.
// Memory follows the longest line, up to a limit the caller sets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Takes one line: its text without the line end, its 1-based number, and
// whether the read that delivered it reached the end of the text (the last
// line when it has no line end, or the empty read after the last line end).
// Returns false when it wants no more lines.
using LineTaker = bool (*)(void* context, std::string_view line, long long number, bool atEnd);

struct LineSplitter {
    LineTaker taker = nullptr;
    void* context = nullptr;
    std::size_t longestLine = 0;  // a longer line stops the splitting
    std::string line;             // the start of the line not yet ended
    long long lineNumber = 0;     // lines handed on so far
    bool stopped = false;         // no more lines are handed on
    bool overlong = false;        // stopped by a line longer than longestLine
    bool outOfMemory = false;     // stopped: no memory to hold a line
};

// Makes `splitter` hand the lines it is given to `taker`, lines of up to
// `longestLine` bytes (a line of exactly `longestLine` bytes is handed on;
// the line end is not counted).
void StartLineSplitter(LineSplitter& splitter, LineTaker taker, void* context,
                       std::size_t longestLine);

// Cuts `size` bytes that follow those given before into lines, handing on
// every line they end. Once the taker wants no more, a line is longer than
// the limit (splitter.overlong, with splitter.lineNumber + 1 its number) or
// memory runs out, the rest is only counted, not held. Always returns true,
// so that it can be a sink that takes the whole of a text.
bool SplitLines(void* splitter, const unsigned char* data, std::size_t size);

// Hands on the last read: the rest after the last line end (possibly
// nothing), as a read that reached the end of the text.
void FinishLines(LineSplitter& splitter);
