// Reading a text file line by line, whole lines of any length, with the
// end-of-file state the stages test after every read.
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
// The file is read in large blocks. A line is handed out where it lies in the
// block; a line that does not fit into what is left of the block is moved to
// its front, and a line longer than the whole block makes the block grow.
// Memory therefore follows the longest line, not the size of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kLineBlockSize = 256 * 1024;

// Where the texts watched by ReadLinesThrough next occur in the block, so
// that a text absent from many blocks of lines in a row is looked for once,
// not once for each. Block offsets; they hold while the block is not
// refilled and for searches within [from, limit).
inline constexpr std::size_t kMaxCachedWatches = 4;
struct WatchCache {
    std::size_t refill = SIZE_MAX;  // the refill of the block the offsets belong to
    std::size_t from = 0;
    std::size_t limit = 0;
    std::size_t count = 0;  // watched texts, each with its next offset
    std::string_view texts[kMaxCachedWatches];
    std::size_t next[kMaxCachedWatches] = {};  // first occurrence at or after from, or limit
};

struct LineReader {
    std::FILE* file = nullptr;
    std::vector<char> block;  // file data; bytes next to filled are not handed out yet
    std::string_view text;    // the text read instead of a file, if any
    std::size_t next = 0;
    std::size_t filled = 0;
    bool drained = false;     // the file has nothing more to give
    bool failed = false;      // a read failed; stays set once set
    bool atEnd = false;       // the last read reached the end of the file
    bool crLfEnds = false;    // a CR right before a LF is part of the line end
    std::size_t refills = 0;  // refills so far; each may move the bytes in the block
    long long lineEnds = 0;   // line ends read so far
    // The 1-based number of the line the last read delivered, or for
    // ReadLinesThrough the last line it read; 0 before the first read.
    long long lineNumber = 0;
    WatchCache watch;
};

// Opens `path` for reading, without creating it, to be read in blocks of
// `blockSize` bytes (at least 1). Returns false when it cannot be opened;
// the reader then holds no file.
bool OpenLineReader(LineReader& reader, const std::string& path,
                    std::size_t blockSize = kLineBlockSize);

// Makes `reader` read the lines of `text` as it would read a file holding
// these bytes. The text must outlive the reader. Always succeeds.
bool OpenLineReaderOnText(LineReader& reader, std::string_view text);

// Reads the next line, without its line end. The text stays valid until the
// next read or CloseLineReader. Afterwards reader.atEnd tells whether this
// read reached the end of the file; once it has, every further read delivers
// no text and reaches the end again. A read error ends the file the same way
// and also sets reader.failed, so a caller that checks it once at the end
// knows whether it saw the whole file.
std::string_view ReadLine(LineReader& reader);

// Reads lines, as ReadLine would one after another, up to and including the
// first one that contains `stopText`, or up to the read that reaches the end
// of the file, without handing them out. Returns true when any of the lines
// read contains one of `watched`. Neither `stopText` nor a watched text may
// hold a line end. Leaves reader.atEnd as the last of those ReadLine calls
// would. Looks through whole blocks at once, which is much faster than line
// by line when the lines are short.
bool ReadLinesThrough(LineReader& reader, std::string_view stopText,
                      std::span<const std::string_view> watched);

// Closes the file, if any, and releases the block. The flags keep the state
// of the last read.
void CloseLineReader(LineReader& reader);
