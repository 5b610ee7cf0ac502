// Fuzz target: the block line reader both stages read with, on arbitrary
// files and with the smallest blocks, so that lines straddle the block and
// outgrow it as they only do in logs of many megabytes with the usual block
// size. Every read must deliver what a plain line-by-line read delivers:
//
//   byte 0    block size, kMinLineBlockSize + (byte % 64); bit 6: a CR
//             before a LF belongs to the line end
//   byte 1    seed of the choice of reads
//   bytes 2.. the file
//
// The reads: ReadLine; one line in pieces with an overlap, put together;
// SkipLine; whole lines looked at and walked, marked by the bytes "EQ]", then
// some of them read (PeekLineBytes, the line walk, TakeLineBytes);
// ReadLinesThrough, stopping
// at lines holding "]E" and before lines starting with "[B" or "x[B", watching for "ER" and "Q"
// (texts short enough for the fuzzer to make often).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_support.h"
#include "tests/support/line_reading.h"
#include "text/byte_search.h"
#include "text/line_reader.h"
#include "text/line_search.h"
#include "text/line_walk.h"

namespace {

const std::string kFile = "lines.txt";
constexpr std::string_view kStop = "]E";
constexpr std::string_view kStarts[] = {"[B", "x[B"};
constexpr std::string_view kWatched[] = {"ER", "Q"};
// The bytes the walk of the lines looked at marks them by.
constexpr std::string_view kMarked = "EQ]";

// Whether `line` holds one of the watched texts.
UNTRACED_MODEL bool HasWatched(std::string_view line) {
    for (const std::string_view text : kWatched) {
        if (line.find(text) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Whether `line` starts with one of the start texts.
UNTRACED_MODEL bool IsStartLine(std::string_view line) {
    for (const std::string_view text : kStarts) {
        if (line.starts_with(text)) {
            return true;
        }
    }
    return false;
}

// The next plain line, without the CR of a CR LF when that belongs to the
// line end.
UNTRACED_MODEL std::string_view ReadPlainTextLine(PlainLines& lines, bool crLfEnds) {
    const std::size_t start = lines.next;
    std::string_view line = ReadPlainLine(lines);
    const bool ended = lines.next > start + line.size();
    if (crLfEnds && ended && line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// ReadLinesThrough done with plain line reads: through the line holding the
// stop text, up to a line starting with a start text, or through the read
// that reaches the end. Returns whether a line read held a watched text; sets
// `atStartLine` when it stopped before a start line.
UNTRACED_MODEL bool ReadPlainLinesThrough(PlainLines& lines, bool& atStartLine) {
    bool seen = false;
    atStartLine = false;
    for (;;) {
        PlainLines peek = lines;
        const std::string_view line = ReadPlainLine(peek);
        if (lines.next < lines.text.size() && IsStartLine(line)) {
            atStartLine = true;
            return seen;
        }
        lines = peek;
        seen = seen || HasWatched(line);
        if (line.find(kStop) != std::string_view::npos || lines.atEnd) {
            return seen;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReuseLargeBlocks();
    EnterFilesInMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t blockSize = kMinLineBlockSize + data[0] % 64;
    const bool crLfEnds = (data[0] & 64) != 0;
    std::uint32_t choice = data[1] * 0x9E3779B1u + 1u;
    const std::string_view text = InputText(data + 2, size - 2);
    WriteWholeFile(kFile, text);

    std::string reason;
    LineReader* const opened =
        OpenLineReader(kFile, reason, blockSize, crLfEnds ? kCrLfLineEnds : kLfLineEnds);
    FuzzCheck(opened != nullptr, "cannot open the file");
    LineReader& reader = *opened;
    PlainLines lines{text};
    // Made ready for the reader by its first search and kept, as the
    // scanner keeps its searches.
    PreparedSearch search = PrepareSearch(LineSearch{kStop, kStarts, kWatched});
    SearchBytes markBytes;
    for (const char byte : kMarked) {
        AddSearchByte(markBytes, static_cast<unsigned char>(byte), false);
    }
    long long lineEnds = 0;
    // Every read takes at least one line, or reaches the end; two reads past
    // the end show that the end stays.
    int readsPastEnd = 0;
    while (readsPastEnd < 2) {
        choice ^= choice << 13;
        choice ^= choice >> 17;
        choice ^= choice << 5;
        const std::size_t before = lines.next;
        switch (choice % 8) {
            case 0: {
                const std::string_view plain = ReadPlainTextLine(lines, crLfEnds);
                const std::string line = ReadWholeLine(reader);
                FuzzCheck(line == plain, "ReadLine delivered another line");
                break;
            }
            case 1: {
                const std::size_t overlap = (choice >> 8) % (kMaxLineText + 1);
                const std::string_view plain = ReadPlainTextLine(lines, crLfEnds);
                std::string line(ReadLinePiece(reader, overlap));
                while (!LinePieceEnded(reader)) {
                    const std::string_view piece = ReadLinePiece(reader, overlap);
                    FuzzCheck(
                        piece.size() >= overlap && line.size() >= overlap &&
                            line.compare(line.size() - overlap, overlap, piece, 0, overlap) == 0,
                        "a piece does not start with the overlap");
                    FuzzCheck(LinePieceOffset(reader) == line.size() - overlap,
                              "a piece is not where its offset says");
                    line.append(piece.substr(overlap));
                    FuzzCheck(piece.size() <= blockSize, "a piece is longer than the block");
                }
                FuzzCheck(line == plain, "the pieces do not make the line");
                break;
            }
            case 2: {
                ReadPlainTextLine(lines, crLfEnds);
                SkipLine(reader);
                break;
            }
            case 3: {
                // Whole lines looked at by their marks, then some of them
                // read; with none in the block, a line skipped instead.
                const std::string_view text = PeekLineBytes(reader);
                LineMarks marks;
                LineWalk walk = StartLineWalk(markBytes, text, marks);
                const std::size_t wanted = 1 + (choice >> 8) % 300;
                PlainLines ahead = lines;
                std::string_view line;
                bool marked = false;
                std::size_t taken = 0;
                std::size_t takenBytes = 0;
                const std::size_t toTake = (choice >> 16) % wanted;
                for (std::size_t count = 0; count < wanted && NextWalkedLine(walk, line, marked);
                     ++count) {
                    FuzzCheck(line == ReadPlainLine(ahead) && !ahead.atEnd,
                              "a line walked is not the next whole line");
                    FuzzCheck(marked == (line.find_first_of(kMarked) != std::string_view::npos),
                              "a line walked is marked other than by its bytes");
                    if (count <= toTake) {
                        ReadPlainLine(lines);
                        ++taken;
                        takenBytes = WalkedBytes(walk);
                    }
                }
                FuzzCheck(text.empty() || text.back() == '\n', "the lines looked at end in part");
                if (taken > 0) {
                    TakeLineBytes(reader, takenBytes, static_cast<long long>(taken));
                } else {
                    ReadPlainTextLine(lines, crLfEnds);
                    SkipLine(reader);
                }
                break;
            }
            default: {
                bool plainAtStart = false;
                const bool plainSeen = ReadPlainLinesThrough(lines, plainAtStart);
                const bool seen = ReadLinesThrough(reader, search);
                FuzzCheck(seen == plainSeen, "ReadLinesThrough saw another watched text");
                FuzzCheck(AtStartLine(reader) == plainAtStart,
                          "ReadLinesThrough stopped elsewhere than before a start line");
                if (plainAtStart) {
                    // Left for the next read: skip it, so that every read
                    // makes progress.
                    ReadPlainTextLine(lines, crLfEnds);
                    SkipLine(reader);
                }
                break;
            }
        }
        FuzzCheck(LineReaderAtEnd(reader) == lines.atEnd, "the end-of-file state differs");
        FuzzCheck(!LineReaderFailed(reader), "a read of a readable file failed");
        // Line numbers: a line read tells its own, 1 more than the line
        // ends before it. Every read here ends on a whole line, so the
        // number is that of the line ends read, and 1 more for a last line
        // the file ends in (or the empty read after the last line end).
        const long long endsBefore = lineEnds;
        for (std::size_t at = before; at < lines.next; ++at) {
            lineEnds += text[at] == '\n' ? 1 : 0;
        }
        FuzzCheck(LinePieceEnded(reader), "a read ended inside a line");
        FuzzCheck(LineNumber(reader) == lineEnds + (lines.atEnd ? 1 : 0),
                  "the line ends counted differ");
        if (choice % 8 < 3) {
            FuzzCheck(LineNumber(reader) == endsBefore + 1, "a line read tells another number");
        }
        readsPastEnd += lines.atEnd ? 1 : 0;
    }
    CloseLineReader(opened);
    return 0;
}
