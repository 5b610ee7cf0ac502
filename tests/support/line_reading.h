// Test support: the ways the tests read a line reader, made of the calls the
// scan makes (whole lines put together from the pieces the scan reads, and a
// search made ready for one call).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "text/line_reader.h"
#include "text/line_search.h"

// The next line whole, without its line end: the pieces ReadLinePiece hands
// out, put together.
inline std::string ReadWholeLine(LineReader& reader) {
    std::string line(ReadLinePiece(reader));
    while (!LinePieceEnded(reader)) {
        line.append(ReadLinePiece(reader));
    }
    return line;
}

// ReadLinesThrough with `search` made ready for this one call.
inline bool ReadThrough(LineReader& reader, const LineSearch& search) {
    PreparedSearch prepared = PrepareSearch(search);
    return ReadLinesThrough(reader, prepared);
}

// ReadLinesThrough with only a stop text and watched texts.
inline bool ReadThrough(LineReader& reader, std::string_view stopText,
                        std::span<const std::string_view> watched) {
    return ReadThrough(reader, LineSearch{stopText, {}, watched});
}
