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
// text files end their lines with CR LF (TextModeConvertsLineEnds), a CR
// right before the LF is part of the line end and not of the line. A lone CR
// is an ordinary byte, and so is every other byte, Ctrl-Z (0x1A) included.
//
// The file is read in blocks of a fixed size. A line is handed out where it
// lies in the block; a line longer than a block is handed out in pieces
// (ReadLinePiece), and ReadLinesThrough (line_search.h) looks through lines
// of any length without holding them: memory is the block alone, whatever
// the lengths of the lines.
//
// A reader is a record of its own, made by OpenLineReader and released by
// CloseLineReader; what the reads left is told by the functions below it,
// and nothing else of it is open to callers, so no caller can change where
// the reads stand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_records.h"
#include "text/line_sizes.h"

// An open file and where the reads of it stand: a record of the reader's
// own (text/line_block.h), which callers hold only by this name.
struct LineReader;

// Which CR belongs to a line end: the platform's choice (a CR right before a
// LF where text files end their lines with CR LF, none elsewhere), or either
// of the two whatever the platform.
enum LineEndStyle : unsigned char { kPlatformLineEnds, kLfLineEnds, kCrLfLineEnds };

// Opens `path` for reading, without creating it, to be read in blocks of
// `blockSize` bytes (at least kMinLineBlockSize) with the line ends
// `lineEnds`. Returns the reader, to be closed with CloseLineReader; or null
// when the file cannot be opened (only a regular file is) or there is no
// memory for the reader, and then `reason` tells why.
LineReader* OpenLineReader(const std::string& path, std::string& reason,
                           std::size_t blockSize = kLineBlockSize,
                           LineEndStyle lineEnds = kPlatformLineEnds);

// Passes over a UTF-8 byte-order mark (the bytes EF BB BF) at the start of
// the file, which an editor may save a text file with: the first line then
// starts after it, and the mark is in no line. For a reader before its first
// read; does nothing elsewhere, or when the file does not start with the
// mark. Returns whether it passed over one. A read error stays with the
// reader, as after any read.
bool SkipByteOrderMark(LineReader& reader);

// Reads the next piece of a line, without its line end: the rest of the line
// when it fits into the block, else as much of it as fits (the block less
// the kMaxLineText bytes it keeps of what came before, less one CR that may
// wait for the next piece: always more than kMaxLineText bytes). Afterwards
// LinePieceEnded tells whether the piece is the last of its line,
// LinePieceOffset where in the line the piece starts, LineNumber the line's
// number (the same for all its pieces), and LineReaderAtEnd whether this
// read reached the end of the file. A piece that does not end its line is
// followed by one that starts with its last `overlap` bytes (at most
// kMaxLineText), so that a text of up to overlap + 1 bytes lies whole in one
// of the pieces wherever they are cut. The text stays valid until the next
// read or CloseLineReader. After the end of the file, and after a read error
// (which also makes LineReaderFailed true), every read delivers no text and
// reaches the end again.
std::string_view ReadLinePiece(LineReader& reader, std::size_t overlap = 0);

// Reads the rest of the line the last piece belongs to, or the next line when
// that piece ended its line, without handing it out.
void SkipLine(LineReader& reader);

// The whole lines that follow in the block, as one text: from the next byte
// up to and including the last LF in the block, valid until the next read.
// Empty when the last read did not end its line or reached the end of the
// file, or when no LF follows in the block. When less than half of the block
// is unread, it is refilled first, as a read would refill it, so that a
// caller walking many short lines at once (text/line_walk.h) is not cut short
// at every end of the block; one refill reads the most the block takes.
// TakeLineBytes reads them.
std::string_view PeekLineBytes(LineReader& reader);

// Reads the first `lines` lines of the text the last PeekLineBytes gave: its
// first `bytes` bytes, which end with the LF of the last of them, with no
// read in between; as SkipLine would read them one by one.
void TakeLineBytes(LineReader& reader, std::size_t bytes, long long lines);

// Whether the last read reached the end of the file.
bool LineReaderAtEnd(const LineReader& reader);

// Whether a read of the file failed; once true, it stays so.
bool LineReaderFailed(const LineReader& reader);

// Why a read failed; empty while none did.
const std::string& LineReaderError(const LineReader& reader);

// Whether the last piece handed out was the last of its line (always so
// after SkipLine and ReadLinesThrough).
bool LinePieceEnded(const LineReader& reader);

// The offset in its line of the first byte of the last piece handed out.
std::size_t LinePieceOffset(const LineReader& reader);

// The 1-based number of the line the last read delivered, or for
// ReadLinesThrough the last line it read; 0 before the first read.
long long LineNumber(const LineReader& reader);

// Whether the last ReadLinesThrough stopped before a line that starts with
// one of its start texts, which is left for the next read.
bool AtStartLine(const LineReader& reader);

// From the next read on, writes every byte the reads take from the file, as
// it is read (a byte-order mark too), at the end of the work file of `place`
// (WriteIntoWorkFile), so that a copy of the file is made in the same pass as
// the reads: for a reader before its first read, with `place` kept until the
// reader is closed. A write that fails ends the copy (ReaderCopyFailed); the
// reads go on.
void CopyReadBytesTo(LineReader& reader, WritePlace& place);

// The bytes of the file written into the copy so far: the first ones of the
// file, all that the reads took while ReaderCopyFailed is false.
long long ReaderBytesCopied(const LineReader& reader);

// Whether a write into the copy failed.
bool ReaderCopyFailed(const LineReader& reader);

// The identity of the file the reader reads (StreamIdentity).
FileIdentity LineReaderFileIdentity(const LineReader& reader);

// Closes the file and releases the reader; null is allowed.
void CloseLineReader(LineReader* reader);
