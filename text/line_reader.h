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

#include "platform/memory.h"
#include "text/byte_search.h"

inline constexpr std::size_t kLineBlockSize = 256 * 1024;
// The longest text ReadLinesThrough looks for, and the most overlap a piece
// may ask for.
inline constexpr std::size_t kMaxLineText = 120;
// The smallest block: it holds the longest text looked for and more.
inline constexpr std::size_t kMinLineBlockSize = 2 * kMaxLineText + 16;

struct LineReader {
    std::FILE* file = nullptr;
    // File data; bytes from next to filled are not handed out yet.
    std::unique_ptr<char[], void (*)(void*)> block{nullptr, ReleaseBytes};
    std::size_t blockSize = 0;
    std::string_view text;        // the text read instead of a file, if any
    const char* bytes = nullptr;  // the first byte of the block or the text
    std::size_t next = 0;
    std::size_t filled = 0;
    long long dropped = 0;  // bytes of the file before bytes[0]
    bool drained = false;   // the file has nothing more to give
    bool failed = false;    // a read failed; stays set
    std::string errorText;  // why the open or a read failed; empty when none did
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
    std::size_t refills = 0;    // refills so far; each may move the bytes in the block
    std::string line;           // ReadLine's line, when longer than a piece
    std::uint64_t opening = 0;  // tells this opening of the reader from every other
    // How often each byte value occurs in the first bytes read, for choosing
    // the rarest byte of each text a search looks for.
    std::uint32_t byteCounts[256] = {};
    std::uint32_t lineStartCounts[256] = {};  // of those at the start of a line
    bool counted = false;
};

// Opens `path` for reading, without creating it, to be read in blocks of
// `blockSize` bytes (at least kMinLineBlockSize). Returns false when it
// cannot be opened (only a regular file is), or when there is no memory for
// the block; the reader then holds no file, and reader.errorText tells why.
bool OpenLineReader(LineReader& reader, const std::string& path,
                    std::size_t blockSize = kLineBlockSize);

// Makes `reader` read the lines of `text` as it would read a file holding
// these bytes, with pieces of at most kLineBlockSize bytes. The text must
// outlive the reader. Always succeeds.
bool OpenLineReaderOnText(LineReader& reader, std::string_view text);

// Reads the next piece of a line, without its line end: the rest of the line
// when it fits into the block, else as much of it as fits (the block less
// the kMaxLineText bytes it keeps of what came before, less one CR that may
// wait for the next piece: always more than kMaxLineText bytes). Afterwards
// reader.lineEnded tells whether the piece is the last of its line,
// reader.pieceOffset where in the line the piece starts, reader.lineNumber
// the line's number (the same for all its pieces), and reader.atEnd whether
// this read reached the end of the file. A piece that does not end its line
// is followed by one that starts with its last `overlap` bytes (at most
// kMaxLineText), so that a text of up to overlap + 1 bytes lies whole in one
// of the pieces wherever they are cut. The text stays valid until the next
// read or CloseLineReader. After the end of the file, and after a read error
// (which also sets reader.failed and reader.errorText), every read delivers
// no text and reaches the end again.
std::string_view ReadLinePiece(LineReader& reader, std::size_t overlap = 0);

// Reads the rest of the line the last piece belongs to, or the next line when
// that piece ended its line, without handing it out.
void SkipLine(LineReader& reader);

// Reads the next line whole, without its line end, as ReadLinePiece would
// read its pieces. Memory follows the longest line read: for texts whose
// lines are known to be short. The text stays valid until the next read or
// CloseLineReader.
std::string_view ReadLine(LineReader& reader);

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
// stand. ReadLinesThrough makes it ready on
// first use with a reader; keep it for all the searches of a file.
enum SearchRole : unsigned char { kStopText, kStartText, kWatchedText };
struct SearchText {
    std::string_view text;
    SearchRole role = kStopText;
    std::size_t anchor = 0;  // offset of the byte looked for
};
struct PreparedSearch {
    LineSearch search;
    std::uint64_t readyFor = 0;  // LineReader::opening it was made ready for; 0: none
    SearchText texts[kMaxSearchTexts];
    std::size_t count = 0;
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
// the lines read holds one of search.watched. Sets reader.atStartLine when it
// stopped before a start line, and reader.atEnd when it reached the end of
// the file. Looks through whole blocks at once, which is much faster than
// line by line when the lines are short; lines of any length take no more
// memory than the block.
bool ReadLinesThrough(LineReader& reader, PreparedSearch& search);

// ReadLinesThrough with a search made ready for this one call.
bool ReadLinesThrough(LineReader& reader, const LineSearch& search);

// ReadLinesThrough with only a stop text and watched texts.
bool ReadLinesThrough(LineReader& reader, std::string_view stopText,
                      std::span<const std::string_view> watched);

// Closes the file, if any, and releases the block. The flags keep the state
// of the last read.
void CloseLineReader(LineReader& reader);
