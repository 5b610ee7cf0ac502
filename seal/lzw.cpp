#include "seal/lzw.h"

#include <cstring>
#include <new>

#include "platform/debug_output.h"
#include "platform/file_ops.h"
#include "seal/seal_format.h"
#include "seal/seal_procedures.h"

namespace {

// Dictionary slots. The compressor looks a (prefix, byte) pair up first in
// its hash slot, (byte << 7) XOR prefix, one of the first kHashSlots; when
// another pair holds that slot, in the overflow slots after them, one after
// the other from a second hash of the pair on. Fewer codes than overflow
// slots can be in use at once, so a probe always ends at a free slot. The
// expander uses the slots as an array indexed by code.
constexpr int kHashSlots = kLastCode + 1;
constexpr int kDictionarySlots = 2 * kHashSlots;

// What one dictionary slot holds. Compression uses the dictionary as a hash
// table keyed by (prefix, byte); expansion as an array indexed by code.
struct DictEntry {
    std::int32_t code;     // code of the string stored here; -1 marks a free slot
    std::uint32_t prefix;  // code of the string without its last byte
    std::uint8_t byte;     // last byte of the string
};

constexpr std::size_t kStreamBlockSize = 64 * 1024;

// The dictionary's slots, field by field: the pair of each slot, (prefix <<
// 8) | byte, and its code. A probe reads only pairs, four bytes a slot, so
// more of the slots it passes share a cache line than whole entries would;
// the code is read once the slot is found. A free slot holds kFreePair.
struct DictionaryBlock {
    std::uint32_t pairs[kDictionarySlots];
    std::int16_t codes[kDictionarySlots];
    unsigned char input[kStreamBlockSize];  // compression: the block being read
};

// No pair has a prefix that large, so this marks a slot free.
constexpr std::uint32_t kFreePair = 0xFFFFFFFFu;

// The codec's state, shared by both directions.
struct CodecState {
    // All banks live in one block, so that a slot is one index away.
    DictionaryBlock* block = nullptr;
    int nextFreeCode = kFirstFreeCode;
    int width = kFirstCodeWidth;
    int widenThreshold = kFirstWidenThreshold;
    unsigned char decodeStack[kDecodeStackSize] = {};
};

CodecState codec;

// The pair word of a string: its prefix code and its last byte.
std::uint32_t MakePair(std::uint32_t prefix, std::uint8_t byte) {
    return (prefix << 8) | byte;
}

// What slot `slot` holds.
DictEntry SlotEntry(int slot) {
    const std::uint32_t pair = codec.block->pairs[slot];
    if (pair == kFreePair) {
        return DictEntry{-1, 0, 0};
    }
    return DictEntry{codec.block->codes[slot], pair >> 8, static_cast<std::uint8_t>(pair)};
}

// The first overflow slot `pair` tries: a multiplicative hash, so that pairs
// whose hash slots collide spread over the overflow slots.
int OverflowSlot(std::uint32_t pair) {
    static_assert(kDictionarySlots - kHashSlots == 1 << 15, "the hash yields 15 bits");
    return kHashSlots + static_cast<int>((pair * 0x9E3779B1u) >> 17);
}

// Finds the slot of `pair` in `pairs`, as FindPairSlot does; kept apart so
// the compression loop probes without reloading the codec state. The probe
// after the hash slot goes one slot at a time, so most of its steps stay in
// a cache line already loaded.
int ProbePair(const std::uint32_t* pairs, std::uint32_t pair) {
    const int hashSlot = static_cast<int>(((pair & 0xFFu) << 7) ^ (pair >> 8));
    if (pairs[hashSlot] == pair || pairs[hashSlot] == kFreePair) {
        return hashSlot;
    }
    int slot = OverflowSlot(pair);
    while (pairs[slot] != pair && pairs[slot] != kFreePair) {
        slot = slot + 1 == kDictionarySlots ? kHashSlots : slot + 1;
    }
    return slot;
}

// Expansion writes every string where it belongs in a window of the output.
// The string of a code was written out in full before the code can be read:
// it is the string of the code read just before it was defined, followed by
// one byte. So each code needs only where that copy starts and how long it
// is, and is expanded by copying those bytes, not by walking its chain of
// prefixes one byte at a time. The window keeps the last kHistorySize bytes
// after every flush; a code whose copy has left it is unwound through the
// dictionary instead.
constexpr std::size_t kHistorySize = 1 << 20;
constexpr std::size_t kChunkSize = 1 << 20;
// Short strings are copied as one 16-byte piece; the window has room for the
// bytes past the end of the string that such a copy touches.
constexpr std::size_t kCopySlack = 16;
constexpr std::size_t kWindowSize = kHistorySize + kChunkSize + kCopySlack;

// Where the first copy of a code's string starts in the output, as a stream
// offset, and its length, in one word so a code costs one lookup: the length
// in the low 16 bits (a string is shorter than the 32768 codes), the offset
// above them.
using StringPlace = std::uint64_t;
constexpr int kLengthBits = 16;

StringPlace MakePlace(std::uint64_t start, std::size_t length) {
    return (start << kLengthBits) | length;
}

std::uint64_t PlaceStart(StringPlace place) {
    return place >> kLengthBits;
}

std::size_t PlaceLength(StringPlace place) {
    return static_cast<std::size_t>(place & ((1u << kLengthBits) - 1u));
}

struct ExpandWork {
    StringPlace place[kLastCode + 1];
    unsigned char window[kWindowSize];
};

struct OutputWindow {
    ExpandWork* work;
    ByteSink sink;
    void* context;
    std::uint64_t base = 0;   // stream offset of window[0]
    std::size_t used = 0;     // window[0..used) holds output
    std::size_t flushed = 0;  // window[0..flushed) has gone to the sink
    bool failed = false;      // the sink refused bytes; nothing more goes to it
};

// Hands the bytes not yet flushed to the sink.
void FlushWindow(OutputWindow& out) {
    if (out.used > out.flushed && !out.failed) {
        out.failed = !out.sink(out.context, out.work->window + out.flushed, out.used - out.flushed);
    }
    out.flushed = out.used;
}

// Makes room for a string of `length` bytes (at most kChunkSize) after the
// output, flushing and keeping the last kHistorySize bytes when the window
// is full. Returns false when the sink refused bytes.
bool MakeRoom(OutputWindow& out, std::size_t length) {
    if (out.used + length + kCopySlack > kWindowSize) {
        FlushWindow(out);
        const std::size_t keep = out.used < kHistorySize ? out.used : kHistorySize;
        std::memmove(out.work->window, out.work->window + out.used - keep, keep);
        out.base += out.used - keep;
        out.used = keep;
        out.flushed = keep;
    }
    return !out.failed;
}

// Copies `length` bytes from `from` to `to`, where `from` + `length` <= `to`:
// the bytes to copy lie wholly before the place they go, though a short copy
// reads and writes up to 16 bytes.
void CopyEarlierBytes(unsigned char* to, const unsigned char* from, std::size_t length) {
    if (length <= 16) {
        // The piece is read whole before any of it is written, so the bytes
        // it reads past the string cannot spoil the ones it needs.
        unsigned char piece[16];
        std::memcpy(piece, from, sizeof piece);
        std::memcpy(to, piece, sizeof piece);
    } else {
        std::memcpy(to, from, length);
    }
}

// Writes the string of `code` after the output by unwinding it through the
// dictionary, for a string whose first copy has left the window. Returns
// false when the unwound string is not `length` bytes long, which only a
// fault of the codec itself could cause.
bool UnwindString(OutputWindow& out, std::uint32_t code, std::size_t length) {
    unsigned char* const to = out.work->window + out.used;
    const int count = UnwindCode(0, code);
    if (count < 0 || static_cast<std::size_t>(count) != length) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        to[i] = codec.decodeStack[count - 1 - i];
    }
    return true;
}

// Writes the string of `code`, `length` bytes whose first copy starts at
// stream offset `start`, after the output (room made). Returns false when
// the copy does not lie wholly before the output or cannot be unwound.
bool WriteString(OutputWindow& out, std::uint32_t code, std::uint64_t start, std::size_t length) {
    if (start < out.base) {
        return UnwindString(out, code, length);
    }
    if (start + length > out.base + out.used) {
        return false;
    }
    CopyEarlierBytes(out.work->window + out.used, out.work->window + (start - out.base), length);
    return true;
}

// Starts codes anew, as ResetDictionary does, without marking the slots
// free: the expander reads only the entries of codes defined since, so at
// every segment of a long stream that would be a quarter megabyte written for
// nothing.
void StartCodes() {
    codec.nextFreeCode = kFirstFreeCode;
    codec.width = kFirstCodeWidth;
    codec.widenThreshold = kFirstWidenThreshold;
}

// One expansion: where its codes come from, the output, and the code read
// last with the place of its string in the output.
struct Expansion {
    BitFile* bitFile;
    OutputWindow out;
    std::uint32_t oldCode = 0;
    std::uint64_t oldStart = 0;
    std::size_t oldLength = 0;
};

// What the expansion does after a step.
enum ExpandStep : int {
    kNextCode,       // go on with the next code of the segment
    kNextSegment,    // a reset code: a new segment follows
    kStreamEnd,      // the end-of-data code: the stream is whole
    kStreamDamaged,  // a code the stream cannot hold here, or the stream ran out
    kSinkRefused,    // the sink refused bytes
};

// Starts a segment: codes anew, then the segment's first code, which is a
// byte (written out) or the end of data.
ExpandStep StartSegment(Expansion& x) {
    StartCodes();
    const std::uint32_t code = InputBit(x.bitFile, codec.width);
    if (x.bitFile->readPastEnd) {
        return kStreamDamaged;
    }
    if (code == kEndOfDataCode) {
        return kStreamEnd;
    }
    if (code > 255) {
        return kStreamDamaged;
    }
    if (!MakeRoom(x.out, 1)) {
        return kSinkRefused;
    }
    x.oldCode = code;
    x.oldStart = x.out.base + x.out.used;
    x.oldLength = 1;
    x.out.work->window[x.out.used++] = static_cast<unsigned char>(code);
    return kNextCode;
}

// Writes the string of `code`, a byte or a string code, after the output
// and defines the next free code: the string read last followed by the first
// byte of this one.
ExpandStep EmitString(Expansion& x, std::uint32_t code) {
    const std::uint32_t nextFree = static_cast<std::uint32_t>(codec.nextFreeCode);
    if (code > nextFree || nextFree > static_cast<std::uint32_t>(kLastCode)) {
        return kStreamDamaged;
    }
    ExpandWork* const work = x.out.work;
    const StringPlace place = code < nextFree ? work->place[code] : 0;
    const std::size_t length = code < 256        ? 1
                               : code < nextFree ? PlaceLength(place)
                                                 : x.oldLength + 1;
    if (!MakeRoom(x.out, length)) {
        return kSinkRefused;
    }
    unsigned char* const to = work->window + x.out.used;
    bool written = true;
    if (code < 256) {
        to[0] = static_cast<unsigned char>(code);
    } else if (code < nextFree) {
        written = WriteString(x.out, code, PlaceStart(place), length);
    } else {
        // The code being defined by this very read: its string is the
        // previous one followed by that string's first byte.
        written = WriteString(x.out, x.oldCode, x.oldStart, x.oldLength);
        to[x.oldLength] = to[0];
    }
    if (!written) {
        return kStreamDamaged;
    }
    codec.block->pairs[codec.nextFreeCode++] = MakePair(x.oldCode, to[0]);
    work->place[nextFree] = MakePlace(x.oldStart, x.oldLength + 1);
    x.oldCode = code;
    x.oldStart = x.out.base + x.out.used;
    x.oldLength = length;
    x.out.used += length;
    return kNextCode;
}

// Reads the next code of a segment and carries it out.
ExpandStep ExpandCode(Expansion& x) {
    const std::uint32_t code = InputBit(x.bitFile, codec.width);
    if (x.bitFile->readPastEnd) {
        return kStreamDamaged;
    }
    switch (code) {
        case kEndOfDataCode:
            return kStreamEnd;
        case kResetCode:
            return kNextSegment;
        case kWidenCode:
            if (codec.width == kLastCodeWidth) {
                return kStreamDamaged;
            }
            ++codec.width;
            return kNextCode;
        default:
            return EmitString(x, code);
    }
}

bool WriteToFile(void* context, const unsigned char* data, std::size_t size) {
    return WriteStreamBytes(static_cast<std::FILE*>(context), data, size);
}

long ReadFromFile(void* context, unsigned char* data, std::size_t capacity) {
    auto* const file = static_cast<std::FILE*>(context);
    const std::size_t got = ReadStreamBytes(file, data, capacity);
    return got == 0 && StreamHasError(file) ? -1 : static_cast<long>(got);
}

}  // namespace

bool AllocateDictionary() {
    if (codec.block == nullptr) {
        codec.block = new (std::nothrow) DictionaryBlock();
        if (codec.block == nullptr) {
            SendDebugMessage("Error allocating dictionary space");
        }
    }
    return codec.block != nullptr;
}

void FreeDictionary() {
    delete codec.block;
    codec.block = nullptr;
}

void ResetDictionary() {
    for (std::uint32_t& pair : codec.block->pairs) {
        pair = kFreePair;
    }
    StartCodes();
}

int FindPairSlot(std::uint32_t prefix, std::uint8_t byte) {
    return ProbePair(codec.block->pairs, MakePair(prefix, byte));
}

int UnwindCode(int position, std::uint32_t code) {
    while (code > 255) {
        // Only codes this segment has defined may be followed; anything else
        // is a damaged stream, and following it could loop or leave the table.
        if (code < static_cast<std::uint32_t>(kFirstFreeCode) ||
            code >= static_cast<std::uint32_t>(codec.nextFreeCode) ||
            position >= kDecodeStackSize) {
            return -1;
        }
        const DictEntry entry = SlotEntry(static_cast<int>(code));
        codec.decodeStack[position++] = entry.byte;
        code = entry.prefix;
    }
    if (position >= kDecodeStackSize) {
        return -1;
    }
    codec.decodeStack[position++] = static_cast<unsigned char>(code);
    return position;
}

CodecResult CompressSource(ByteSource source, void* context, BitFile* bitFile) {
    if (!AllocateDictionary()) {
        return kCodecNoMemory;
    }
    ResetDictionary();
    std::uint32_t* const pairs = codec.block->pairs;
    std::int16_t* const codes = codec.block->codes;
    unsigned char* const block = codec.block->input;
    // The codec state lives in locals for the loop, so that the bit writes
    // between probes do not make the compiler reload it.
    int nextFreeCode = codec.nextFreeCode;
    int width = codec.width;
    int widenThreshold = codec.widenThreshold;
    long got = source(context, block, kStreamBlockSize);
    long next = 0;
    // An empty input sends its string code, which is then end of data.
    std::uint32_t current = kEndOfDataCode;
    if (got > 0) {
        current = block[next++];
    }
    while (got > 0) {
        for (; next < got; ++next) {
            const std::uint8_t byte = block[next];
            const std::uint32_t pair = MakePair(current, byte);
            const int slot = ProbePair(pairs, pair);
            if (pairs[slot] != kFreePair) {
                current = static_cast<std::uint32_t>(codes[slot]);
                continue;
            }
            pairs[slot] = pair;
            codes[slot] = static_cast<std::int16_t>(nextFreeCode++);
            OutputBit(bitFile, current, width);
            current = byte;
            if (nextFreeCode > kLastCode) {
                OutputBit(bitFile, kResetCode, width);
                ResetDictionary();
                nextFreeCode = codec.nextFreeCode;
                width = codec.width;
                widenThreshold = codec.widenThreshold;
            } else if (nextFreeCode > widenThreshold) {
                OutputBit(bitFile, kWidenCode, width);
                ++width;
                widenThreshold = widenThreshold * 2 + 1;
            }
        }
        got = source(context, block, kStreamBlockSize);
        next = 0;
    }
    OutputBit(bitFile, current, width);
    OutputBit(bitFile, kEndOfDataCode, width);
    codec.nextFreeCode = nextFreeCode;
    codec.width = width;
    codec.widenThreshold = widenThreshold;
    FreeDictionary();
    return got == 0 && !bitFile->writeFailed ? kCodecDone : kCodecFailed;
}

CodecResult ExpandToSink(BitFile* bitFile, ByteSink sink, void* context) {
    if (!AllocateDictionary()) {
        return kCodecNoMemory;
    }
    // Left unfilled: only the entries of codes defined so far are read, and
    // the window only up to the output.
    ExpandWork* const work = new (std::nothrow) ExpandWork;
    if (work == nullptr) {
        SendDebugMessage("Error allocating dictionary space");
        FreeDictionary();
        return kCodecNoMemory;
    }
    Expansion x{bitFile, OutputWindow{work, sink, context}};
    ExpandStep step = kNextSegment;
    while (step == kNextSegment) {
        step = StartSegment(x);
        while (step == kNextCode) {
            step = ExpandCode(x);
        }
    }
    FlushWindow(x.out);
    delete work;
    FreeDictionary();
    if (step == kStreamDamaged) {
        SendDebugMessage("Input file is damaged and cannot be decrypted.");
        return kCodecDamaged;
    }
    return step == kStreamEnd && !x.out.failed ? kCodecDone : kCodecFailed;
}

bool CompressStream(std::FILE* input, BitFile* bitFile) {
    return CompressSource(ReadFromFile, input, bitFile) == kCodecDone;
}

bool ExpandStream(BitFile* bitFile, std::FILE* output) {
    return ExpandToSink(bitFile, WriteToFile, output) == kCodecDone;
}

bool ExpandStreamToSink(BitFile* bitFile, ByteSink sink, void* context) {
    return ExpandToSink(bitFile, sink, context) == kCodecDone;
}
