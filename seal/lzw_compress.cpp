#include "seal/lzw_compress.h"

#include <cstdint>
#include <cstring>

#include "platform/memory.h"
#include "seal/seal_format.h"

namespace {

// ---------------------------------------------------------------------------
// Compression
//
// The compressor keeps the strings of the current segment in a hash table
// placed by a hash of each string's bytes. The hash of the string the input
// would make next follows from the input alone, so looking up the next byte
// of a phrase does not wait for the lookup before it: the processor works on
// several lookups of a phrase at once, where a table placed by the prefix's
// code would make every lookup wait for the one before. A slot holds the
// string as LZW names it, prefix code and last byte, next to its code, so a
// lookup is exact whatever the hash does; the hash only decides where the
// search starts.
//
// Most lookups that find nothing find a free slot at once. A map of the taken
// slots, one bit each, is small enough to stay in the fastest cache, so such
// a lookup ends without waiting for the slot itself, and the next phrase
// starts that much sooner. The map is also what says a slot is free, so a
// new segment frees every slot by clearing it.
//
// A slot holds code << 48 | prefix << 8 | byte. At most 32508 strings fill
// an eighth of the slots, so a search soon reaches a free slot. The table is
// as large as a second-level cache (2 MB); with half as many slots, the
// searches past taken slots cost more than the smaller table saved.
constexpr int kSlotBits = 18;
constexpr std::uint32_t kSlotCount = 1u << kSlotBits;
constexpr std::uint32_t kSlotMask = kSlotCount - 1u;
constexpr int kCodeShift = 48;

// Input is read in blocks this large: few calls, and the block stays in the
// cache while it is compressed.
constexpr std::size_t kInputBlockSize = 256 * 1024;

struct CompressWork {
    std::uint64_t taken[kSlotCount / 64];  // bit s % 64 of word s / 64: slot s is taken
    std::uint64_t slots[kSlotCount];       // read only where taken
    unsigned char input[kInputBlockSize];
};

// The hash of a string's bytes: the hash of each one-byte longer string from
// the hash of the string, starting from kHashSeed before the first byte. One
// multiplication a byte; the top bits of the product, which depend on every
// bit of the hash and the byte, choose the slot.
constexpr std::uint32_t kHashSeed = 0x2545F491u;
constexpr std::uint32_t kHashMultiplier = 0x9E3779B1u;

std::uint32_t ContinueHash(std::uint32_t hash, std::uint32_t byte) {
    return (hash ^ byte) * kHashMultiplier;
}

std::uint32_t HomeSlot(std::uint32_t hash) {
    return hash >> (32 - kSlotBits);
}

bool IsTaken(const std::uint64_t* taken, std::uint32_t slot) {
    return ((taken[slot / 64] >> (slot % 64)) & 1u) != 0;
}

// What a slot holds for the string `prefix` + `byte`, less its code.
std::uint32_t SlotKey(std::uint32_t prefix, std::uint32_t byte) {
    return (prefix << 8) | byte;
}

// Searches for the string `key` from the slot `slot` on. Returns the slot
// that holds it, or the free slot where it belongs; `found` tells which.
std::uint32_t FindString(const CompressWork& work, std::uint32_t key, std::uint32_t slot,
                         bool& found) {
    while (IsTaken(work.taken, slot)) {
        if (static_cast<std::uint32_t>(work.slots[slot]) == key) {
            found = true;
            return slot;
        }
        slot = (slot + 1) & kSlotMask;
    }
    found = false;
    return slot;
}

// Where compression stands between input blocks.
struct Compression {
    BitFile* bitFile;
    CompressWork* work;
    std::uint32_t current;  // code of the string read so far
    std::uint32_t hash;     // hash of its bytes
    int nextFreeCode;
    int width;
    int widenThreshold;
};

// Starts a segment: codes anew, every slot free.
void StartCompressionSegment(Compression& c) {
    std::memset(c.work->taken, 0, sizeof c.work->taken);
    c.nextFreeCode = kFirstFreeCode;
    c.width = kFirstCodeWidth;
    c.widenThreshold = kFirstWidenThreshold;
}

// After a new string took the next free code beyond the widen threshold:
// sends the reset code and starts a segment when the codes are used up
// (the last threshold is the last code), or widens the codes.
void PassThreshold(Compression& c) {
    if (c.nextFreeCode > kLastCode) {
        OutputBit(c.bitFile, kResetCode, c.width);
        StartCompressionSegment(c);
    } else {
        OutputBit(c.bitFile, kWidenCode, c.width);
        ++c.width;
        c.widenThreshold = c.widenThreshold * 2 + 1;
    }
}

// Compresses the `size` bytes at `input`, which follow the string read so
// far: every byte either continues the string to one the dictionary knows,
// or ends it. A string that ends is sent as its code, the string it makes
// with the byte takes the next free code, and the byte starts the next one.
void CompressBlock(Compression& c, const unsigned char* input, std::size_t size) {
    CompressWork& work = *c.work;
    // Locals, so that the code writes between lookups leave them in
    // registers.
    std::uint32_t current = c.current;
    std::uint32_t hash = c.hash;
    int nextFreeCode = c.nextFreeCode;
    int width = c.width;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint32_t byte = input[i];
        const std::uint32_t longerHash = ContinueHash(hash, byte);
        const std::uint32_t key = SlotKey(current, byte);
        bool found = false;
        const std::uint32_t slot = FindString(work, key, HomeSlot(longerHash), found);
        if (found) {
            current = static_cast<std::uint32_t>(work.slots[slot] >> kCodeShift);
            hash = longerHash;
            continue;
        }
        // A string the dictionary does not know: it takes the free slot the
        // search ended at.
        work.taken[slot / 64] |= std::uint64_t{1} << (slot % 64);
        work.slots[slot] = key | (static_cast<std::uint64_t>(nextFreeCode++) << kCodeShift);
        OutputBit(c.bitFile, current, width);
        current = byte;
        hash = ContinueHash(kHashSeed, byte);
        if (nextFreeCode > c.widenThreshold) {
            c.nextFreeCode = nextFreeCode;
            PassThreshold(c);
            nextFreeCode = c.nextFreeCode;
            width = c.width;
        }
    }
    c.current = current;
    c.hash = hash;
    c.nextFreeCode = nextFreeCode;
}

}  // namespace

Status CompressSource(ByteSource source, void* context, BitFile* bitFile) {
    // Left unfilled: the map of taken slots is cleared for every segment,
    // and a slot is read only once it is taken.
    CompressWork* const work = TryCreate<CompressWork>();
    if (work == nullptr) {
        NoteSealMessage(*bitFile->notes, kNoDictionaryMessage);
        return StatusOf(kStatusNoMemory, kNoDictionaryMessage);
    }
    Compression c{bitFile, work, kEndOfDataCode, 0, 0, 0, 0};
    StartCompressionSegment(c);
    long got = source(context, work->input, kInputBlockSize);
    // The first byte is the first string; an empty input sends its string
    // code, which is then end of data.
    std::size_t first = 0;
    if (got > 0) {
        c.current = work->input[0];
        c.hash = ContinueHash(kHashSeed, c.current);
        first = 1;
    }
    while (got > 0) {
        CompressBlock(c, work->input + first, static_cast<std::size_t>(got) - first);
        got = source(context, work->input, kInputBlockSize);
        first = 0;
    }
    OutputBit(bitFile, c.current, c.width);
    OutputBit(bitFile, kEndOfDataCode, c.width);
    Destroy(work);
    return got == 0 && !bitFile->writeFailed ? OkStatus() : FailedStep(bitFile->reason);
}
