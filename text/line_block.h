// The line reader's record and its block, and the refill of the block, for
// the reader's own units only (line_reader.cpp hands out lines,
// line_search.cpp looks through them): callers hold a LineReader only
// through the functions of line_reader.h and line_search.h, so that no
// caller can leave the reader in a state its reads do not expect.
//
// The block holds the file's bytes from `markBytes + dropped` on; bytes from
// `next` to `filled` are not handed out yet. A refill keeps up to
// kBlockHistory bytes already handed out in front of the unread ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "text/line_sizes.h"

struct WritePlace;

// Bytes already handed out that a refill keeps in front of the unread ones:
// whether the next byte starts a line is told from the byte before it, and a
// text a search finds by a byte inside it may have started before.
inline constexpr std::size_t kBlockHistory = kMaxLineText;

struct LineReader {
    std::FILE* file = nullptr;
    char* bytes = nullptr;  // the block, blockSize bytes; released by CloseLineReader
    std::size_t blockSize = 0;
    std::size_t next = 0;
    std::size_t filled = 0;
    long long dropped = 0;    // bytes of the file before bytes[0], after a mark
    long long markBytes = 0;  // a byte-order mark passed over, in front of them
    bool drained = false;     // the file has nothing more to give
    bool failed = false;      // a read failed; stays set
    std::string errorText;    // why a read failed; empty when none did
    bool atEnd = false;       // the last read reached the end of the file
    bool crLfEnds = false;    // a CR right before a LF is part of the line end
    // The last piece handed out was the last of its line (always so after
    // SkipLine and ReadLinesThrough).
    bool lineEnded = true;
    // ReadLinesThrough stopped before a line that starts with a start text.
    bool atStartLine = false;
    std::size_t pieceOffset = 0;   // offset in its line of the last piece's first byte
    std::size_t linePosition = 0;  // offset in its line of the next byte, inside a line
    long long lineEnds = 0;        // line ends read so far
    // The 1-based number of the line the last read delivered, or for
    // ReadLinesThrough the last line it read; 0 before the first read.
    long long lineNumber = 0;
    std::uint64_t opening = 0;  // tells this opening of the reader from every other
    // How often each byte value occurs in the first bytes read, for choosing
    // the rarest byte of each text a search looks for.
    std::uint32_t byteCounts[256] = {};
    std::uint32_t lineStartCounts[256] = {};  // of those at the start of a line
    bool counted = false;
    // The work file every byte read from the file is written into as it is
    // read (CopyReadBytesTo), or null; `copied` bytes have been so far. A
    // write that failed stops the copying and sets `copyFailed`.
    WritePlace* copyTo = nullptr;
    long long copied = 0;
    bool copyFailed = false;
};

// A number for a new opening of a reader, never 0 and never given twice:
// a search made ready for one opening is made ready again for another.
std::uint64_t NewReaderOpening();

// Moves the bytes not handed out yet, with the history before them, to the
// front of the block and reads from the file behind them. Requires a file
// that may have more to give (reader.drained false): call FillBlock. Returns
// false when nothing more could be read: at the end of the file, or after a
// read error (then also sets reader.failed and reader.errorText).
bool RefillBlock(LineReader& reader);

// RefillBlock, or false at once when the file has nothing more to give. Only
// this test is in line: the piece reads and the search both refill in their
// loops, and with the whole refill in line, or all of it in another file,
// the compiler lays out those loops worse (a quarter more instructions in the
// piece reads of a scan, measured).
inline bool FillBlock(LineReader& reader) {
    return !reader.drained && RefillBlock(reader);
}

// The bytes not handed out yet.
inline std::string_view Unread(const LineReader& reader) {
    return std::string_view(reader.bytes + reader.next, reader.filled - reader.next);
}

// Whether the byte at block offset `at` starts a line.
inline bool StartsLine(const LineReader& reader, std::size_t at) {
    return at > 0 ? reader.bytes[at - 1] == '\n' : reader.dropped == 0;
}
