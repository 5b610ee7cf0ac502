// Reading a text file line by line, with the end-of-file state the stages
// test after every read, in memory bounded by one block whatever the lengths
// of the lines.
//
// A read "reaches the end of the file" when it runs into the end while
// reading its line: a last line without a line end, or a read after the last
// line end, which delivers no text. A line that ends with a line end never
// reaches the end, even when nothing follows it.
//
// The file is read byte for byte: a line ends at a LF; where the platform's
// text files end their lines with CR LF (TextLineEndIsCrLf), a CR right
// before the LF is part of the line end and not of the line. A lone CR is an
// ordinary byte, and so is every other byte, Ctrl-Z (0x1A) included.
//
// The file is read in blocks of a fixed size. A line is handed out where it
// lies in the block; a line longer than a block is handed out in pieces
// (ReadLinePiece), and ReadLinesThrough looks through lines of any length
// without holding them. Only ReadLine, which hands out whole lines, keeps a
// line longer than a block in memory of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::size_t kLineBlockSize = 256 * 1024;
// The longest text ReadLinesThrough looks for, and the most overlap a piece
// may ask for.
inline constexpr std::size_t kMaxLineText = 120;
// The smallest block: it holds the longest text looked for and more.
inline constexpr std::size_t kMinLineBlockSize = 2 * kMaxLineText + 16;

// Where the texts a ReadLinesThrough looks for next occur in the block, so
// that a text absent from many lines in a row is looked for once per block,
// not once per call. Block offsets, valid while the block is not refilled.
inline constexpr std::size_t kMaxCachedTexts = 8;
struct TextCache {
    std::size_t refill = SIZE_MAX;  // the refill of the block the offsets belong to
    std::string_view texts[kMaxCachedTexts];
    std::size_t from[kMaxCachedTexts] = {};   // where the search started
    std::size_t found[kMaxCachedTexts] = {};  // first occurrence at or after from, or SIZE_MAX
};

struct LineReader {
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> block;  // file data; bytes from next to filled are not handed out yet
    std::size_t blockSize = 0;
    std::string_view text;        // the text read instead of a file, if any
    const char* bytes = nullptr;  // the first byte of the block or the text
    std::size_t next = 0;
    std::size_t filled = 0;
    long long dropped = 0;  // bytes of the file before bytes[0]
    bool drained = false;   // the file has nothing more to give
    bool failed = false;    // a read failed; stays set
    int error = 0;          // the errno of the failed open or read, else 0
    bool atEnd = false;     // the last read reached the end of the file
    bool crLfEnds = false;  // a CR right before a LF is part of the line end
    // The last piece handed out was the last of its line (always so after
    // ReadLine and ReadLinesThrough).
    bool lineEnded = true;
    // ReadLinesThrough stopped before a line that starts with a start text.
    bool atStartLine = false;
    std::size_t pieceOffset = 0;   // offset in its line of the last piece's first byte
    std::size_t linePosition = 0;  // offset in its line of the next byte, inside a line
    long long lineEnds = 0;        // line ends read so far
    // The 1-based number of the line the last read delivered, or for
    // ReadLinesThrough the last line it read; 0 before the first read.
    long long lineNumber = 0;
    std::size_t refills = 0;  // refills so far; each may move the bytes in the block
    std::string line;         // ReadLine's line, when longer than a piece
    TextCache cache;
};

// Opens `path` for reading, without creating it, to be read in blocks of
// `blockSize` bytes (at least kMinLineBlockSize). Returns false when it
// cannot be opened, or when there is no memory for the block (ENOMEM); the
// reader then holds no file, and reader.error (and errno) tell why.
bool OpenLineReader(LineReader& reader, const std::string& path,
                    std::size_t blockSize = kLineBlockSize);

// Makes `reader` read the lines of `text` as it would read a file holding
// these bytes, with pieces of at most kLineBlockSize bytes. The text must
// outlive the reader. Always succeeds.
bool OpenLineReaderOnText(LineReader& reader, std::string_view text);

// Reads the next piece of a line, without its line end: the rest of the line
// when it fits into the block, else as much of it as fits (at least
// kMinLineBlockSize - 2 bytes). Afterwards reader.lineEnded tells whether the
// piece is the last of its line, reader.pieceOffset where in the line the
// piece starts, reader.lineNumber the line's number (the same for all its
// pieces), and reader.atEnd whether this read reached the end of the file.
// A piece that does not end its line is followed by one that starts with its
// last `overlap` bytes (at most kMaxLineText), so that a text of up to
// overlap + 1 bytes lies whole in one of the pieces wherever they are cut.
// The text stays valid until the next read or CloseLineReader. After the end
// of the file, and after a read error (which also sets reader.failed and
// reader.error), every read delivers no text and reaches the end again.
std::string_view ReadLinePiece(LineReader& reader, std::size_t overlap = 0);

// Reads the rest of the line the last piece belongs to, or the next line when
// that piece ended its line, without handing it out.
void SkipLine(LineReader& reader);

// Reads the next line whole, without its line end, as ReadLinePiece would
// read its pieces. Memory follows the longest line read: for texts whose
// lines are known to be short. The text stays valid until the next read or
// CloseLineReader.
std::string_view ReadLine(LineReader& reader);

// What ReadLinesThrough looks for: texts of at most kMaxLineText bytes that
// hold no line end.
struct LineSearch {
    // The line holding it is the last one read; empty for none.
    std::string_view stopText;
    // The search stops before a line starting with one of them, which is
    // left for the next read.
    std::span<const std::string_view> startTexts;
    // Told when a line read holds one of them.
    std::span<const std::string_view> watched;
};

// Reads lines, from where the last read ended, up to and including the first
// one that holds search.stopText, up to (and not including) the first one
// that starts with a start text, or up to the end of the file, whichever
// comes first, without handing them out; a line that both holds the stop text
// and starts with a start text counts as the latter. Returns true when any of
// the lines read holds one of search.watched. Sets reader.atStartLine when it
// stopped before a start line, and reader.atEnd when it reached the end of
// the file. Looks through whole blocks at once, which is much faster than
// line by line when the lines are short; lines of any length take no more
// memory than the block.
bool ReadLinesThrough(LineReader& reader, const LineSearch& search);

// ReadLinesThrough with only a stop text and watched texts.
bool ReadLinesThrough(LineReader& reader, std::string_view stopText,
                      std::span<const std::string_view> watched);

// Closes the file, if any, and releases the block. The flags keep the state
// of the last read.
void CloseLineReader(LineReader& reader);
