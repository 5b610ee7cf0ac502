/*
 * Gathers pushed pieces of text in one buffer until a LF completes a line, then passes it to a
 * callback. A refusal by the callback, an overlong line or failed allocation sets one shared stop
 * flag, after which further pieces are ignored. Starting resets that state; finishing delivers the
 * unended rest.
 */
#include "text/line_splitter.h"

#include <cstring>

#include "platform/memory.h"

namespace {

// Adds `size` bytes to the line being gathered, unless that makes it longer
// than the limit or there is no memory for them, which stops the splitting.
void Gather(LineSplitter& splitter, const char* data, std::size_t size) {
    if (splitter.line.size() + size > splitter.longestLine) {
        splitter.overlong = true;
        splitter.stopped = true;
    } else if (!MakeRoomInText(splitter.line, size)) {
        splitter.outOfMemory = true;
        splitter.stopped = true;
    } else {
        splitter.line.append(data, size);
    }
}

// Hands the gathered line on, then starts the next.
void HandOn(LineSplitter& splitter, bool atEnd) {
    std::string_view line = splitter.line;
    // Testing the gathered line, not the piece, catches a CR that ended one piece when its LF
    // opens the next.
    if (!atEnd && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    ++splitter.lineNumber;
    // The view points into the splitter's buffer, cleared below, so the taker must copy what it
    // keeps.
    if (!splitter.taker(splitter.context, line, splitter.lineNumber, atEnd)) {
        splitter.stopped = true;
    }
    splitter.line.clear();
}

}  // namespace

void StartLineSplitter(LineSplitter& splitter, LineTaker taker, void* context,
                       std::size_t longestLine) {
    splitter.taker = taker;
    splitter.context = context;
    splitter.longestLine = longestLine;
    splitter.line.clear();
    splitter.lineNumber = 0;
    splitter.stopped = false;
    splitter.overlong = false;
    splitter.outOfMemory = false;
}

bool SplitLines(void* context, const unsigned char* data, std::size_t size) {
    auto& splitter = *static_cast<LineSplitter*>(context);
    const char* at = reinterpret_cast<const char*>(data);
    const char* const end = at + size;
    while (at != end && !splitter.stopped) {
        const auto* lineEnd =
            static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const char* const stop = lineEnd == nullptr ? end : lineEnd;
        Gather(splitter, at, static_cast<std::size_t>(stop - at));
        // Without a LF the bytes stay gathered: "ab" then "c\n" gives one line, "abc".
        if (lineEnd == nullptr || splitter.stopped) {
            break;
        }
        HandOn(splitter, false);
        at = lineEnd + 1;
    }
    return true;
}

void FinishLines(LineSplitter& splitter) {
    if (!splitter.stopped) {
        HandOn(splitter, true);
    }
}
