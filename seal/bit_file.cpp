#include "seal/bit_file.h"

#include <cerrno>
#include <cstring>

#include "platform/file_ops.h"
#include "platform/memory.h"
#include "seal/seal_results.h"

void NoteSealMessage(SealNotes& notes, const char* text) {
    if (!notes.messages.empty() && notes.messages.back().text == text) {
        ++notes.messages.back().times;
        return;
    }
    notes.messages.push_back(SealMessage{text, 1});
}

namespace {

// A new record whose messages go to `notes`, in `bitFile`; kStatusNoMemory,
// said as the system says it when an open runs out of memory, when there
// is no room for it.
Status NewBitFile(SealNotes& notes, BitFile*& bitFile) {
    bitFile = TryCreate<BitFile>();
    if (bitFile == nullptr) {
        return StatusOf(kStatusNoMemory, std::strerror(ENOMEM));
    }
    bitFile->notes = &notes;
    return OkStatus();
}

Status OpenBitFile(const std::string& path, const char* mode, SealNotes& notes, BitFile*& bitFile) {
    Status made = NewBitFile(notes, bitFile);
    if (!IsOk(made)) {
        return made;
    }
    bitFile->file = OpenFileStream(path, mode, bitFile->reason);
    if (bitFile->file == nullptr) {
        Status failed = FailedStep(std::move(bitFile->reason));
        Destroy(bitFile);
        bitFile = nullptr;
        return failed;
    }
    return OkStatus();
}

// Hands the buffered bytes to the file. A failed write is remembered; the
// bytes are dropped so that writing can carry on as the format's callers
// expect, and the stream is reported failed when it is closed.
[[nodiscard]] bool FlushBuffer(BitFile* bitFile) {
    const bool written =
        bitFile->bufferUsed == 0 ||
        OkOrReason(WriteStreamBytes(bitFile->file, bitFile->buffer, bitFile->bufferUsed),
                   bitFile->reason);
    bitFile->bufferUsed = 0;
    return written;
}

void PutByte(BitFile* bitFile, unsigned char byte) {
    if (bitFile->bufferUsed == kBitFileBufferSize && !FlushBuffer(bitFile)) {
        // The failure is one of the bytes written before this one, but the
        // message names the operation that hit it, as for a single byte.
        NoteSealMessage(*bitFile->notes, "Fatal error in OutputBit!\n");
        bitFile->writeFailed = true;
    }
    bitFile->buffer[bitFile->bufferUsed++] = byte;
}

// Fills the buffer from the bytes in memory; returns how many it took.
std::size_t TakeFromMemory(BitFile* bitFile) {
    const std::size_t left = bitFile->memorySize - bitFile->memoryNext;
    const std::size_t taken = left < kBitFileBufferSize ? left : kBitFileBufferSize;
    std::memcpy(bitFile->buffer, bitFile->memory + bitFile->memoryNext, taken);
    bitFile->memoryNext += taken;
    return taken;
}

// Returns the next byte of the file, or -1 when none can be read. Once the
// file has given nothing, it is not asked again: a reader that hit the end or
// an error stays there.
int GetByte(BitFile* bitFile) {
    if (bitFile->bufferNext == bitFile->bufferUsed) {
        if (bitFile->drained) {
            return -1;
        }
        if (bitFile->memory != nullptr) {
            bitFile->bufferUsed = TakeFromMemory(bitFile);
        } else {
            const Status read = ReadStreamBytes(bitFile->file, bitFile->buffer, kBitFileBufferSize,
                                                bitFile->bufferUsed);
            if (!IsOk(read)) {
                bitFile->reason = read.reason;
            }
        }
        bitFile->bufferNext = 0;
        if (bitFile->bufferUsed == 0) {
            bitFile->drained = true;
            return -1;
        }
    }
    return bitFile->buffer[bitFile->bufferNext++];
}

}  // namespace

Status OpenBitFileForWrite(const std::string& path, SealNotes& notes, BitFile*& bitFile) {
    return OpenBitFile(path, "wb", notes, bitFile);
}

Status OpenBitFileForRead(const std::string& path, SealNotes& notes, BitFile*& bitFile) {
    return OpenBitFile(path, "rb", notes, bitFile);
}

Status OpenBitFileOnStream(std::FILE* file, SealNotes& notes, BitFile*& bitFile) {
    Status made = NewBitFile(notes, bitFile);
    if (!IsOk(made)) {
        // The stream is given up on: the reason of the failed making stands.
        IgnoreStatus(CloseFileStream(file));
        return made;
    }
    bitFile->file = file;
    return OkStatus();
}

Status OpenBitFileOverBytes(const unsigned char* bytes, std::size_t size, SealNotes& notes,
                            BitFile*& bitFile) {
    Status made = NewBitFile(notes, bitFile);
    if (!IsOk(made)) {
        return made;
    }
    // Never null, so that an empty text is read as an empty file.
    static const unsigned char kNothing = 0;
    bitFile->memory = size > 0 ? bytes : &kNothing;
    bitFile->memorySize = size;
    return OkStatus();
}

void StoreBitBytes(BitFile* bitFile) {
    // Straight into the buffer while it has room for every whole byte.
    if (kBitFileBufferSize - bitFile->bufferUsed >= sizeof bitFile->bits) {
        unsigned char* to = bitFile->buffer + bitFile->bufferUsed;
        while (bitFile->bitCount >= 8) {
            bitFile->bitCount -= 8;
            *to++ = static_cast<unsigned char>(bitFile->bits >> bitFile->bitCount);
        }
        bitFile->bufferUsed = static_cast<std::size_t>(to - bitFile->buffer);
        return;
    }
    while (bitFile->bitCount >= 8) {
        bitFile->bitCount -= 8;
        PutByte(bitFile, static_cast<unsigned char>(bitFile->bits >> bitFile->bitCount));
    }
}

void TakeBitBytes(BitFile* bitFile, int count) {
    // Eight at once while the buffer has them, so that the next few codes
    // need no call here.
    if (bitFile->bufferUsed - bitFile->bufferNext >= 8 && bitFile->bitCount <= 55) {
        TakeEightBytesAhead(bitFile);
    }
    while (bitFile->bitCount < count) {
        const int byte = GetByte(bitFile);
        if (byte < 0) {
            // Past the end each byte still needed is made of 1 bits.
            NoteSealMessage(*bitFile->notes, "Fatal error in InputBit!\n");
            bitFile->readPastEnd = true;
            bitFile->bits = (bitFile->bits << 8) | 0xFFu;
        } else {
            bitFile->bits = (bitFile->bits << 8) | static_cast<unsigned>(byte);
        }
        bitFile->bitCount += 8;
    }
}

Status CloseBitFile(BitFile* bitFile) {
    if (bitFile == nullptr) {
        return FailedStep("");
    }
    bool written = !bitFile->writeFailed && bitFile->file != nullptr;
    if (bitFile->file != nullptr) {
        StoreBitBytes(bitFile);
        written = written && !bitFile->writeFailed;
        if (!FlushBuffer(bitFile)) {
            NoteSealMessage(*bitFile->notes, "Fatal error in OutputBit!\n");
            written = false;
        }
        if (bitFile->bitCount > 0) {
            // The last bits, at the top of the byte, filled up with 0 bits.
            const unsigned char last =
                static_cast<unsigned char>(bitFile->bits << (8 - bitFile->bitCount));
            if (!OkOrReason(WriteStreamBytes(bitFile->file, &last, 1), bitFile->reason)) {
                NoteSealMessage(*bitFile->notes, "Fatal error in CloseBitFile!\n");
                written = false;
            }
        }
        written = OkOrReason(CloseFileStream(bitFile->file), bitFile->reason) && written;
    }
    Status closed = written ? OkStatus() : FailedStep(std::move(bitFile->reason));
    Destroy(bitFile);
    return closed;
}

void ReleaseBitFile(BitFile* bitFile) {
    if (bitFile == nullptr) {
        return;
    }
    // Only read, or never opened: nothing of the caller's is lost when the
    // close fails.
    IgnoreStatus(CloseFileStream(bitFile->file));
    Destroy(bitFile);
}

Status WriteRawBytes(BitFile* bitFile, const void* data, std::size_t size) {
    if (!FlushBuffer(bitFile)) {
        return FailedStep(bitFile->reason);
    }
    Status written = WriteStreamBytes(bitFile->file, data, size);
    if (!IsOk(written)) {
        bitFile->reason = written.reason;
    }
    return written;
}

int ReadRawByte(BitFile* bitFile) {
    if (bitFile->bitCount >= 8) {
        bitFile->bitCount -= 8;
        return static_cast<int>((bitFile->bits >> bitFile->bitCount) & 0xFFu);
    }
    return GetByte(bitFile);
}

void PadToByteBoundary(BitFile* bitFile) {
    const int partial = bitFile->bitCount % 8;
    if (partial != 0) {
        OutputBit(bitFile, 0, 8 - partial);
    }
}

std::uint32_t SkipToByteBoundary(BitFile* bitFile) {
    // The reader takes whole bytes, so the bits it holds past the last code
    // are the rest of that code's byte and then whole bytes.
    const int partial = bitFile->bitCount % 8;
    bitFile->bitCount -= partial;
    return static_cast<std::uint32_t>((bitFile->bits >> bitFile->bitCount) &
                                      ((std::uint64_t{1} << partial) - 1u));
}
