// Bit-level access to a byte file: codes of a given width written and read as
// one continuous bit stream, most significant bit first (see seal_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/status.h"

// One message of the sealed-file code, worded as the code words it (with its
// line end when it has one), and how many times in a row it was said: the bit
// reader says the same for every further byte it misses, which is kept as one
// entry however many bytes that is, so that a broken stream cannot make the
// record grow without bound.
struct SealMessage {
    std::string text;
    long times = 1;
};

// What an operation of the sealed-file code tells its caller beside the
// Status it returns: the messages it met, in the order it met them. The
// code sends nothing anywhere itself; the stage that reports decides where
// the messages go and how often each is said. The caller makes one for an
// operation (or a run of them) and reads it once the operation has
// returned.
struct SealNotes {
    std::vector<SealMessage> messages;
};

// Records `text` after the messages of `notes`, as one more time of the last
// one when it is the same.
void NoteSealMessage(SealNotes& notes, const char* text);

inline constexpr std::size_t kBitFileBufferSize = 64 * 1024;

struct BitFile {
    std::FILE* file = nullptr;  // none when the open failed, or when reading `memory`
    // Reading bytes held in memory instead of a file (OpenBitFileOverBytes):
    // `memorySize` bytes at `memory`, the next at `memoryNext`.
    const unsigned char* memory = nullptr;
    std::size_t memorySize = 0;
    std::size_t memoryNext = 0;
    // Where the messages of this stream are recorded: the notes of the
    // operation that opened it, which outlive the record. Never null once
    // the record is in use.
    SealNotes* notes = nullptr;
    // The system's reason for the last file step of this stream that failed
    // (empty while none has); the sources and sinks of the operation using
    // it record theirs here too, so that it is the last of the operation.
    std::string reason;
    // The bits between the codes and the whole bytes of the file, most
    // significant first: the low `bitCount` bits of `bits`, in stream order.
    // Writing: bits of codes not yet moved to the buffer (fewer than 32
    // between calls). Reading: bits taken from the file and not yet handed
    // out; whole bytes are taken ahead, up to 64 bits, so that most codes
    // cost a shift and a mask.
    std::uint64_t bits = 0;
    int bitCount = 0;
    bool writeFailed = false;  // sticky: some byte could not be written
    bool readPastEnd = false;  // sticky: a byte was needed and none could be read
    bool drained = false;      // reading, sticky: the file gave no more bytes
    // Whole bytes pass through this buffer so that the underlying stream is
    // touched once per block, not once per byte.
    std::size_t bufferUsed = 0;  // writing: bytes waiting; reading: bytes held
    std::size_t bufferNext = 0;  // reading: next byte to hand out
    unsigned char buffer[kBitFileBufferSize];
};

// Allocates a bit file whose messages go to `notes` and opens `path` for
// byte-exact writing (created or emptied), into `bitFile`, freed with
// CloseBitFile (or ReleaseBitFile, to give it up). kStatusNoMemory, with
// the system's word for want of memory, when the record cannot be
// allocated; kStatusFailed, with the reason, when the open failed. `bitFile`
// is null unless kStatusOk.
Status OpenBitFileForWrite(const std::string& path, SealNotes& notes, BitFile*& bitFile);

// The same for byte-exact reading, freed with ReleaseBitFile.
Status OpenBitFileForRead(const std::string& path, SealNotes& notes, BitFile*& bitFile);

// A bit file for byte-exact reading of the stream `file`, open for reading
// in bytes, which it takes over: ReleaseBitFile closes it, and so does a
// failure to allocate the record (kStatusNoMemory, as OpenBitFileForRead).
Status OpenBitFileOnStream(std::FILE* file, SealNotes& notes, BitFile*& bitFile);

// A bit file for reading the `size` bytes at `bytes`, which outlive it, as
// it reads a file: no file is opened, and reading never fails but at their
// end. kStatusNoMemory when the record cannot be allocated. Freed with
// ReleaseBitFile.
Status OpenBitFileOverBytes(const unsigned char* bytes, std::size_t size, SealNotes& notes,
                            BitFile*& bitFile);

// Writes the low `count` bits of `code` (count 0..24). A completed byte that
// cannot be written records "Fatal error in OutputBit!\n" in the notes, the
// reason in `reason`, and sets `writeFailed`; writing carries on.
inline void OutputBit(BitFile* bitFile, std::uint32_t code, int count);

// Returns the next `count` bits (count 0..24) as an unsigned value. When a new
// byte is needed and none can be read, records "Fatal error in InputBit!\n"
// in the notes (once more for every further byte needed), sets `readPastEnd`
// and delivers 1 bits.
inline std::uint32_t InputBit(BitFile* bitFile, int count);

// Writes a partly filled last byte, closes the file and frees the record.
// kStatusFailed, with the record's last reason, when any byte of the stream
// could not be written or the close failed ("Fatal error in OutputBit!\n"
// recorded when the buffered bytes failed, "Fatal error in CloseBitFile!\n"
// when the last byte did), or for a null record.
Status CloseBitFile(BitFile* bitFile);

// Closes a file opened for reading (or not opened at all) and frees the
// record. Null is allowed.
void ReleaseBitFile(BitFile* bitFile);

// Writes `size` bytes straight to the underlying file, before any code: the
// signature goes this way. kStatusFailed, with the reason, when they could
// not be written.
Status WriteRawBytes(BitFile* bitFile, const void* data, std::size_t size);

// Reads one whole byte of the file: before any code (the signature), or
// after the last code once SkipToByteBoundary has dropped the rest of its
// byte (the trailer), the bytes the codes took ahead handed out first.
// Returns the byte, or -1 at the end of the file or on a read error (its
// reason in `reason`).
int ReadRawByte(BitFile* bitFile);

// Writing: fills the byte being assembled with 0 bits, so that what is
// written next starts on a byte of its own. Nothing when it is empty.
void PadToByteBoundary(BitFile* bitFile);

// Reading, after the last code: drops the bits left of the byte that code
// ended in and returns them as a number (0 when they are all 0 bits, as a
// writer pads them).
std::uint32_t SkipToByteBoundary(BitFile* bitFile);

// The slow halves of OutputBit and InputBit, for their inline parts below.
// StoreBitBytes moves the whole bytes of `bits` to the buffer; TakeBitBytes
// tops `bits` up to at least `count` bits.
void StoreBitBytes(BitFile* bitFile);
void TakeBitBytes(BitFile* bitFile, int count);

// Codes are written and read once or twice for every few bytes of text, so
// the common case is inline: a shift and a mask.
inline void OutputBit(BitFile* bitFile, std::uint32_t code, int count) {
    const std::uint64_t low = code & ((std::uint64_t{1} << count) - 1u);
    bitFile->bits = (bitFile->bits << count) | low;
    bitFile->bitCount += count;
    if (bitFile->bitCount < 32) {
        return;
    }
    if (kBitFileBufferSize - bitFile->bufferUsed < 4) {
        StoreBitBytes(bitFile);
        return;
    }
    // Four whole bytes, the oldest first.
    bitFile->bitCount -= 32;
    const std::uint64_t word = bitFile->bits >> bitFile->bitCount;
    unsigned char* const to = bitFile->buffer + bitFile->bufferUsed;
    to[0] = static_cast<unsigned char>(word >> 24);
    to[1] = static_cast<unsigned char>(word >> 16);
    to[2] = static_cast<unsigned char>(word >> 8);
    to[3] = static_cast<unsigned char>(word);
    bitFile->bufferUsed += 4;
}

// The eight bytes at `bytes` as one number, the first byte on top. Written
// out byte by byte so that the compiler makes it one load and a byte swap.
inline std::uint64_t LoadBigEndian64(const unsigned char* bytes) {
    return (std::uint64_t{bytes[0]} << 56) | (std::uint64_t{bytes[1]} << 48) |
           (std::uint64_t{bytes[2]} << 40) | (std::uint64_t{bytes[3]} << 32) |
           (std::uint64_t{bytes[4]} << 24) | (std::uint64_t{bytes[5]} << 16) |
           (std::uint64_t{bytes[6]} << 8) | std::uint64_t{bytes[7]};
}

// Takes as many whole bytes as fit below the top byte of `bits` from the
// buffer, which holds at least eight more, so that the next few codes need
// no refill.
inline void TakeEightBytesAhead(BitFile* bitFile) {
    const unsigned char* const next = bitFile->buffer + bitFile->bufferNext;
    const std::uint64_t ahead = LoadBigEndian64(next);
    const int taken = (63 - bitFile->bitCount) / 8;
    bitFile->bits = (bitFile->bits << (8 * taken)) | (ahead >> (64 - 8 * taken));
    bitFile->bitCount += 8 * taken;
    bitFile->bufferNext += static_cast<std::size_t>(taken);
}

inline std::uint32_t InputBit(BitFile* bitFile, int count) {
    if (bitFile->bitCount < count) {
        if (bitFile->bufferUsed - bitFile->bufferNext >= 8) {
            TakeEightBytesAhead(bitFile);
        } else {
            TakeBitBytes(bitFile, count);
        }
    }
    bitFile->bitCount -= count;
    const std::uint64_t value = bitFile->bits >> bitFile->bitCount;
    return static_cast<std::uint32_t>(value & ((std::uint64_t{1} << count) - 1u));
}
