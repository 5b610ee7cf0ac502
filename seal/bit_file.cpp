#include "seal/bit_file.h"

#include <bit>
#include <new>

#include "platform/debug_output.h"
#include "platform/file_ops.h"

namespace {

BitFile* OpenBitFile(const std::string& path, const char* mode) {
    BitFile* bitFile = new (std::nothrow) BitFile();
    if (bitFile == nullptr) {
        return nullptr;
    }
    bitFile->file = OpenFileStream(path, mode);
    return bitFile;
}

// Hands the buffered bytes to the file. A failed write is remembered; the
// bytes are dropped so that writing can carry on as the format's callers
// expect, and the stream is reported failed when it is closed.
bool FlushBuffer(BitFile* bitFile) {
    const bool written = bitFile->bufferUsed == 0 ||
                         WriteStreamBytes(bitFile->file, bitFile->buffer, bitFile->bufferUsed);
    bitFile->bufferUsed = 0;
    return written;
}

void PutByte(BitFile* bitFile, unsigned char byte) {
    if (bitFile->bufferUsed == kBitFileBufferSize && !FlushBuffer(bitFile)) {
        // The failure is one of the bytes written before this one, but the
        // message names the operation that hit it, as for a single byte.
        SendDebugMessage("Fatal error in OutputBit!\n");
        bitFile->writeFailed = true;
    }
    bitFile->buffer[bitFile->bufferUsed++] = byte;
}

// Returns the next byte of the file, or -1 when none can be read.
int GetByte(BitFile* bitFile) {
    if (bitFile->bufferNext == bitFile->bufferUsed) {
        if (bitFile->readPastEnd) {
            return -1;
        }
        bitFile->bufferUsed = ReadStreamBytes(bitFile->file, bitFile->buffer, kBitFileBufferSize);
        bitFile->bufferNext = 0;
        if (bitFile->bufferUsed == 0) {
            return -1;
        }
    }
    return bitFile->buffer[bitFile->bufferNext++];
}

// Number of bits still free in the current byte, from the mask.
int FreeBits(std::uint8_t mask) {
    return mask == 0 ? 8 : 8 - std::countl_zero(mask);
}

}  // namespace

BitFile* OpenBitFileForWrite(const std::string& path) {
    return OpenBitFile(path, "wb");
}

BitFile* OpenBitFileForRead(const std::string& path) {
    return OpenBitFile(path, "rb");
}

// Places as many bits at once as the current byte has room for; the bytes
// written are the same as placing them one at a time.
void OutputBit(BitFile* bitFile, std::uint32_t code, int count) {
    int free = FreeBits(bitFile->mask);
    while (count > 0) {
        const int take = count < free ? count : free;
        const std::uint32_t bits = (code >> (count - take)) & ((1u << take) - 1u);
        bitFile->pending |= static_cast<std::int32_t>(bits << (free - take));
        count -= take;
        free -= take;
        if (free == 0) {
            PutByte(bitFile, static_cast<unsigned char>(bitFile->pending));
            bitFile->pending = 0;
            free = 8;
        }
    }
    bitFile->mask = static_cast<std::uint8_t>(1u << (free - 1));
}

std::uint32_t InputBit(BitFile* bitFile, int count) {
    std::uint32_t value = 0;
    int left = FreeBits(bitFile->mask);
    while (count > 0) {
        if (left == 8) {
            bitFile->pending = GetByte(bitFile);
            if (bitFile->pending < 0) {
                SendDebugMessage("Fatal error in InputBit!\n");
                bitFile->readPastEnd = true;
            }
        }
        const int take = count < left ? count : left;
        // Past the end, pending is -1 and so delivers 1 bits.
        const std::uint32_t byteBits = static_cast<std::uint32_t>(bitFile->pending) & 0xFFu;
        const std::uint32_t bits = (byteBits >> (left - take)) & ((1u << take) - 1u);
        value = (value << take) | bits;
        count -= take;
        left -= take;
        if (left == 0) {
            left = 8;
        }
        bitFile->mask = static_cast<std::uint8_t>(1u << (left - 1));
    }
    return value;
}

bool CloseBitFile(BitFile* bitFile) {
    if (bitFile == nullptr) {
        return false;
    }
    bool written = !bitFile->writeFailed && bitFile->file != nullptr;
    if (bitFile->file != nullptr) {
        if (!FlushBuffer(bitFile)) {
            SendDebugMessage("Fatal error in OutputBit!\n");
            written = false;
        }
        if (bitFile->mask != 0x80) {
            const unsigned char last = static_cast<unsigned char>(bitFile->pending);
            if (!WriteStreamBytes(bitFile->file, &last, 1)) {
                SendDebugMessage("Fatal error in CloseBitFile!\n");
                written = false;
            }
        }
        written = CloseFileStream(bitFile->file) && written;
    }
    delete bitFile;
    return written;
}

void ReleaseBitFile(BitFile* bitFile) {
    if (bitFile == nullptr) {
        return;
    }
    CloseFileStream(bitFile->file);
    delete bitFile;
}

bool WriteRawBytes(BitFile* bitFile, const void* data, std::size_t size) {
    return FlushBuffer(bitFile) && WriteStreamBytes(bitFile->file, data, size);
}

int ReadRawByte(BitFile* bitFile) {
    return GetByte(bitFile);
}
