#include "seal/lzw_expand.h"

#include <cstdint>
#include <cstring>

#include "platform/memory.h"
#include "seal/lzw_unwind.h"
#include "seal/seal_format.h"
#include "seal/shift.h"

namespace {

// ---------------------------------------------------------------------------
// Expansion
//
// Expansion writes every string where it belongs in a window of the output.
// The string of a code was written out in full before the code can be read:
// it is the string of the code read just before it was defined, followed by
// one byte. So each code needs only where that copy starts and how long it
// is, and is expanded by copying those bytes, not by walking its chain of
// prefixes one byte at a time. No code reaches back past a reset, so the
// window is handed on and emptied at every segment; a segment longer than
// the window keeps the last kHistorySize bytes each time the window fills,
// and a code whose copy has left the window is unwound through the
// dictionary instead.
//
// Where the first copy of a code's string starts is its index in the window,
// kGone once that copy has left the window; its length is kept beside it.
// Both are small, so that the tables, read at random once a code, stay in
// the processor's nearer caches.
constexpr std::uint32_t kGone = 0xFFFFFFFFu;
constexpr std::size_t kWindowSize = 1 << 20;
constexpr std::size_t kHistorySize = 1 << 18;
// Strings are copied in whole pieces of kCopyPiece bytes; the window has room
// for the bytes past the end of a string that such a copy touches.
constexpr std::size_t kCopyPiece = 16;
constexpr std::size_t kCopySlack = 2 * kCopyPiece;

// The expander's dictionary: for every code, its prefix code and last byte
// (prefix << 8 | byte), where its first copy starts and the length of its
// string (shorter than the 32768 codes); the window, and the decode stack a
// string is unwound onto.
struct ExpandWork {
    // First, so that the loop over codes reaches the window and the tables
    // through one register.
    unsigned char window[kWindowSize + kCopySlack];
    std::uint32_t pairs[kLastCode + 1];
    std::uint32_t start[kLastCode + 1];
    std::uint16_t length[kLastCode + 1];
    unsigned char decodeStack[kDecodeStackSize];
};

// For a window whose bytes moved `shift` places towards its start: moves the
// places of the string codes below `nextFreeCode` with them, and marks the
// ones whose copy left the window as gone. Out of the loop over codes (see
// UnwindString).
[[gnu::noinline]] void ShiftPlaces(ExpandWork& work, std::uint32_t nextFreeCode,
                                   std::size_t shift) {
    for (std::uint32_t code = kFirstFreeCode; code < nextFreeCode; ++code) {
        const std::uint32_t start = work.start[code];
        work.start[code] =
            start == kGone || start < shift ? kGone : start - static_cast<std::uint32_t>(shift);
    }
}

// Where the window's bytes go, and how far they have gone.
struct Sink {
    ByteSink write;
    void* context;
    std::size_t flushed = 0;  // window[0..flushed) has gone to the sink
    bool failed = false;      // the sink refused bytes; nothing more goes to it
};

// Hands window[flushed..used) to the sink.
void FlushWindow(Sink& sink, const unsigned char* window, std::size_t used) {
    if (used > sink.flushed && !sink.failed) {
        sink.failed = !sink.write(sink.context, window + sink.flushed, used - sink.flushed);
    }
    sink.flushed = used;
}

// Copies `length` bytes from `from` to `to`, where `from` + `length` <= `to`:
// the bytes to copy lie wholly before the place they go. The copy goes in
// whole pieces and may write up to kCopyPiece - 1 bytes past the string.
// Each piece is read whole before it is written, and a piece reads only
// bytes before `to` plus bytes that later pieces or strings overwrite, so
// what it reads past the string cannot spoil the bytes it needs.
void CopyEarlierBytes(unsigned char* to, const unsigned char* from, std::size_t length) {
    unsigned char piece[kCopyPiece];
    std::memcpy(piece, from, kCopyPiece);
    std::memcpy(to, piece, kCopyPiece);
    for (std::size_t done = kCopyPiece; done < length; done += kCopyPiece) {
        std::memcpy(piece, from + done, kCopyPiece);
        std::memcpy(to + done, piece, kCopyPiece);
    }
}

// Writes the string of `code`, `length` bytes, at `to` by unwinding it
// through the dictionary `work`, for a string whose first copy has left the
// window; `nextFreeCode` is the expansion's. Returns false when the unwound
// string is not `length` bytes long, which only a fault of the codec itself
// could cause. Kept out of the loop over codes, like SlideWindow, so that the
// loop's state fits in registers.
[[gnu::noinline]] bool UnwindString(ExpandWork& work, unsigned char* to, std::uint32_t code,
                                    std::size_t length, std::uint32_t nextFreeCode,
                                    const unsigned char* literals) {
    unsigned char* const stack = work.decodeStack;
    const int count = UnwindCode(work.pairs, nextFreeCode, stack, 0, code);
    if (count < 0 || static_cast<std::size_t>(count) != length) {
        return false;
    }
    // The bytes of the chain were stored as written; the byte code at its
    // root is written as literals are.
    to[0] = literals[stack[count - 1]];
    for (int i = 1; i < count; ++i) {
        to[i] = stack[count - 1 - i];
    }
    return true;
}

// The expansion between codes: the output window and where it stands, the
// code state, and the code read last with where its string was written. The
// loop over a segment's codes keeps a copy in locals, since the bytes it
// writes would otherwise make the compiler reload every field after every
// string; the bit reader's state is copied the same way.
struct Expansion {
    ExpandWork* work;
    const unsigned char* literals;  // the byte written for each byte code
    std::size_t used;               // window[0..used) holds output
    std::uint32_t nextFreeCode;
    int width;
    std::uint32_t codeMask;  // width 1 bits
    std::uint32_t oldCode;
    std::size_t oldLength;  // its string, written just before window[used]
};

// Reads codes with the bits and the place in the bit file's buffer in
// locals: the bit file's are copied in and put back around the calls that
// refill its buffer (and at the end). Kept apart, they would be loaded again
// after every byte written, which may be any byte as far as the compiler
// knows.
struct CodeReader {
    BitFile* bitFile;
    std::uint64_t bits;
    int bitCount;
    std::size_t next;  // the bit file's bufferNext
    std::size_t held;  // and bufferUsed
};

CodeReader ReaderOf(BitFile* bitFile) {
    return CodeReader{bitFile, bitFile->bits, bitFile->bitCount, bitFile->bufferNext,
                      bitFile->bufferUsed};
}

void PutBack(const CodeReader& reader) {
    BitFile* const bitFile = reader.bitFile;
    bitFile->bits = reader.bits;
    bitFile->bitCount = reader.bitCount;
    bitFile->bufferNext = reader.next;
}

// Read in place of a code once the stream has run out: above every code, so
// that the checks of a code the stream cannot hold refuse it.
constexpr std::uint32_t kPastEnd = 0xFFFFFFFFu;

// The next `width` bits (`mask` holds that many 1 bits), as InputBit gives
// them; kPastEnd when a byte was needed and none could be read.
std::uint32_t ReadCode(CodeReader& reader, int width, std::uint32_t mask) {
    if (reader.bitCount < width) {
        if (reader.held - reader.next >= 8) {
            // As TakeEightBytesAhead does, on the copy of the bits.
            const std::uint64_t ahead = LoadBigEndian64(reader.bitFile->buffer + reader.next);
            const int taken = (63 - reader.bitCount) / 8;
            reader.bits = (reader.bits << (8 * taken)) | (ahead >> (64 - 8 * taken));
            reader.bitCount += 8 * taken;
            reader.next += static_cast<std::size_t>(taken);
        } else {
            PutBack(reader);
            TakeBitBytes(reader.bitFile, width);
            reader = ReaderOf(reader.bitFile);
            if (reader.bitFile->readPastEnd) {
                reader.bitCount -= width;
                return kPastEnd;
            }
        }
    }
    reader.bitCount -= width;
    return static_cast<std::uint32_t>(reader.bits >> reader.bitCount) & mask;
}

// For a full window: hands on its `used` bytes and moves the last `keep` of
// them to its start. Out of the loop over codes (see UnwindString).
[[gnu::noinline]] void SlideWindow(Sink& sink, unsigned char* window, std::size_t used,
                                   std::size_t keep) {
    FlushWindow(sink, window, used);
    std::memmove(window, window + used - keep, keep);
    sink.flushed = keep;
}

// Makes room for a string of `length` bytes after the output: when the
// window is full, hands it on and keeps its last kHistorySize bytes, which
// hold the string read last (a string is far shorter), and moves the places
// with them. Returns false when the sink refused bytes; it can only refuse
// them here or at the start of a segment.
bool MakeRoom(Expansion& x, Sink& sink, std::size_t length) {
    if (x.used + length <= kWindowSize) {
        return true;
    }
    const std::size_t keep = x.used < kHistorySize ? x.used : kHistorySize;
    SlideWindow(sink, x.work->window, x.used, keep);
    const std::size_t shift = x.used - keep;
    ShiftPlaces(*x.work, x.nextFreeCode, shift);
    x.used = keep;
    return !sink.failed;
}

// Writes the string of `code`, `length` bytes whose first copy starts at
// window[index] (kGone: it has left the window), after the output (room
// made), and returns its first byte, taken from where it is copied from.
// Returns -1 when the string cannot be unwound. The place of every code
// below the next free one was recorded in this segment, when its string had
// been written out, so the copy lies wholly before the output whatever the
// stream holds.
int WriteString(const Expansion& x, std::uint32_t code, std::uint32_t index, std::size_t length) {
    unsigned char* const to = x.work->window + x.used;
    if (index == kGone) {
        return UnwindString(*x.work, to, code, length, x.nextFreeCode, x.literals) ? to[0] : -1;
    }
    const unsigned char* const from = x.work->window + index;
    CopyEarlierBytes(to, from, length);
    return from[0];
}

// What the expansion does after a step.
enum ExpandStep : int {
    kNextCode,       // go on with the next code of the segment
    kNextSegment,    // a reset code: a new segment follows
    kStreamEnd,      // the end-of-data code: the stream is whole
    kStreamDamaged,  // a code the stream cannot hold here, or the stream ran out
    kSinkRefused,    // the sink refused bytes
};

// Starts a segment: hands on and drops everything written (no code reaches
// back past a reset), starts codes anew, then reads the segment's first
// code, which is a byte (written out) or the end of data.
ExpandStep StartSegment(Expansion& x, CodeReader& reader, Sink& sink) {
    FlushWindow(sink, x.work->window, x.used);
    x.used = 0;
    sink.flushed = 0;
    x.nextFreeCode = kFirstFreeCode;
    x.width = kFirstCodeWidth;
    x.codeMask = (1u << kFirstCodeWidth) - 1u;
    const std::uint32_t code = ReadCode(reader, x.width, x.codeMask);
    if (code == kEndOfDataCode) {
        return kStreamEnd;
    }
    if (code > 255) {
        return kStreamDamaged;
    }
    if (sink.failed) {
        return kSinkRefused;
    }
    x.oldCode = code;
    x.oldLength = 1;
    x.work->window[x.used++] = x.literals[code];
    return kNextCode;
}

// After the string of `code`, `length` bytes starting with `first`, was
// written after the output: defines the next free code, the string read
// last followed by `first`, and makes `code` the code read last.
void DefineNextCode(Expansion& x, std::uint32_t code, std::size_t length, unsigned char first) {
    ExpandWork* const work = x.work;
    const std::uint32_t nextFree = x.nextFreeCode;
    work->pairs[nextFree] = (x.oldCode << 8) | first;
    // One byte longer than the string read last, from the same start.
    work->start[nextFree] = static_cast<std::uint32_t>(x.used - x.oldLength);
    work->length[nextFree] = static_cast<std::uint16_t>(x.oldLength + 1);
    x.nextFreeCode = nextFree + 1;
    x.oldCode = code;
    x.oldLength = length;
    x.used += length;
}

// Writes the string of `code`, a string code defined before this read,
// after the output, the dictionary having room for the next code, and
// defines that code.
ExpandStep EmitDefinedString(Expansion& x, Sink& sink, std::uint32_t code) {
    ExpandWork* const work = x.work;
    const std::size_t length = work->length[code];
    if (!MakeRoom(x, sink, length)) {
        return kSinkRefused;
    }
    // Read after the room is made, which may move the window.
    const int first = WriteString(x, code, work->start[code], length);
    if (first < 0) {
        return kStreamDamaged;
    }
    DefineNextCode(x, code, length, static_cast<unsigned char>(first));
    return kNextCode;
}

// The same for a code that is no control code and, unless the dictionary is
// full, no string code defined before (ExpandCode takes those): a byte, or
// the code this very read defines, the string read last followed by its own
// first byte. A code above that, or any code once the dictionary is full, is
// damage.
ExpandStep EmitOtherString(Expansion& x, Sink& sink, std::uint32_t code) {
    const std::uint32_t nextFree = x.nextFreeCode;
    if (code > nextFree || nextFree > static_cast<std::uint32_t>(kLastCode)) {
        return kStreamDamaged;
    }
    ExpandWork* const work = x.work;
    const std::size_t length = code < 256 ? 1 : x.oldLength + 1;
    if (!MakeRoom(x, sink, length)) {
        return kSinkRefused;
    }
    unsigned char first = 0;
    if (code < 256) {
        first = x.literals[code];
        work->window[x.used] = first;
    } else {
        first = static_cast<unsigned char>(WriteString(
            x, x.oldCode, static_cast<std::uint32_t>(x.used - x.oldLength), x.oldLength));
        work->window[x.used + length - 1] = first;
    }
    DefineNextCode(x, code, length, first);
    return kNextCode;
}

// Reads the next code of a segment and carries it out.
ExpandStep ExpandCode(Expansion& x, CodeReader& reader, Sink& sink) {
    const std::uint32_t code = ReadCode(reader, x.width, x.codeMask);
    // Most codes are strings defined before, with room for one more: one
    // compare for the code (the control codes are below the string codes).
    const std::uint32_t defined = x.nextFreeCode - kFirstFreeCode;
    if (code - kFirstFreeCode < defined &&
        x.nextFreeCode <= static_cast<std::uint32_t>(kLastCode)) {
        return EmitDefinedString(x, sink, code);
    }
    if (code < kEndOfDataCode || code > kResetCode) {
        return EmitOtherString(x, sink, code);
    }
    switch (code) {
        case kEndOfDataCode:
            return kStreamEnd;
        case kResetCode:
            return kNextSegment;
        case kWidenCode:
            if (x.width == kLastCodeWidth) {
                return kStreamDamaged;
            }
            ++x.width;
            x.codeMask = x.codeMask << 1 | 1u;
            return kNextCode;
    }
    return kStreamDamaged;
}

// Carries out the codes of a segment after its first, up to the reset or
// end-of-data code, or the first fault, and says which.
ExpandStep ExpandSegmentCodes(Expansion& expansion, CodeReader& bits, Sink& sink) {
    Expansion x = expansion;
    CodeReader reader = bits;
    ExpandStep step = kNextCode;
    while (step == kNextCode) {
        step = ExpandCode(x, reader, sink);
    }
    expansion = x;
    bits = reader;
    return step;
}

}  // namespace

Status ExpandToSink(BitFile* bitFile, const unsigned char* literals, ByteSink sink, void* context) {
    // Left unfilled: only the entries of codes defined so far are read, and
    // the window only up to the output.
    ExpandWork* const work = TryCreate<ExpandWork>();
    if (work == nullptr) {
        NoteSealMessage(*bitFile->notes, kNoDictionaryMessage);
        return StatusOf(kStatusNoMemory, kNoDictionaryMessage);
    }
    Expansion x{work,
                literals != nullptr ? literals : IdentityBytes(),
                0,
                kFirstFreeCode,
                kFirstCodeWidth,
                (1u << kFirstCodeWidth) - 1u,
                0,
                0};
    CodeReader reader = ReaderOf(bitFile);
    Sink to{sink, context};
    // A stream that ran out before its codes holds none.
    ExpandStep step = bitFile->readPastEnd ? kStreamDamaged : kNextSegment;
    while (step == kNextSegment) {
        step = StartSegment(x, reader, to);
        if (step == kNextCode) {
            step = ExpandSegmentCodes(x, reader, to);
        }
    }
    PutBack(reader);
    FlushWindow(to, x.work->window, x.used);
    Destroy(work);
    if (step == kStreamDamaged) {
        NoteSealMessage(*bitFile->notes, kDamagedStreamMessage);
        return StatusOf(kStatusDamaged, kDamagedStreamMessage);
    }
    return step == kStreamEnd && !to.failed ? OkStatus() : FailedStep(bitFile->reason);
}
