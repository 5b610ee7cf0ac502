// Bit-level access to a byte file: codes of a given width written and read as
// one continuous bit stream, most significant bit first (see seal_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline constexpr std::size_t kBitFileBufferSize = 64 * 1024;

struct BitFile {
    std::FILE* file = nullptr;  // none when the open failed
    std::uint8_t mask = 0x80;   // the bit of the current byte that comes next
    std::int32_t pending = 0;   // writing: byte being assembled; reading: byte
                                // being taken apart, -1 after the end of the file
    bool writeFailed = false;   // sticky: some byte could not be written
    bool readPastEnd = false;   // sticky: a byte was needed and none could be read
    // Whole bytes pass through this buffer so that the underlying stream is
    // touched once per block, not once per byte.
    std::size_t bufferUsed = 0;  // writing: bytes waiting; reading: bytes held
    std::size_t bufferNext = 0;  // reading: next byte to hand out
    unsigned char buffer[kBitFileBufferSize];
};

// Allocates a bit file and opens `path` for byte-exact writing (created or
// emptied). Returns null when the record cannot be allocated (callers treat
// that as a failed open); otherwise a record whose `file` is null when the
// open failed. Such a record is freed with ReleaseBitFile.
BitFile* OpenBitFileForWrite(const std::string& path);

// The same for byte-exact reading.
BitFile* OpenBitFileForRead(const std::string& path);

// Writes the low `count` bits of `code` (count 0..24). A completed byte that
// cannot be written sends "Fatal error in OutputBit!" to the debugger channel
// and sets `writeFailed`; writing carries on.
void OutputBit(BitFile* bitFile, std::uint32_t code, int count);

// Returns the next `count` bits (count 0..24) as an unsigned value. When a new
// byte is needed and none can be read, sends "Fatal error in InputBit!" (again
// for every further byte needed), sets `readPastEnd` and delivers 1 bits.
std::uint32_t InputBit(BitFile* bitFile, int count);

// Writes a partly filled last byte, closes the file and frees the record.
// Returns false when any byte of the stream could not be written or the close
// failed ("Fatal error in CloseBitFile!" when the last byte failed).
bool CloseBitFile(BitFile* bitFile);

// Closes a file opened for reading (or not opened at all) and frees the
// record. Null is allowed.
void ReleaseBitFile(BitFile* bitFile);

// Writes `size` bytes straight to the underlying file, before any code: the
// signature goes this way. Returns false when they could not be written.
bool WriteRawBytes(BitFile* bitFile, const void* data, std::size_t size);

// Reads one byte straight from the underlying file, before any code.
// Returns the byte, or -1 at the end of the file or on a read error.
int ReadRawByte(BitFile* bitFile);
