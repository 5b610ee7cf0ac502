// The LZW codec of sealed files: 9- to 15-bit codes, widened and reset by
// control codes the compressor sends (see seal_format.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "seal/bit_file.h"

// What one dictionary slot holds. Compression uses the dictionary as a hash
// table keyed by (prefix, byte); expansion as an array indexed by code. The
// dictionary keeps these fields of all its slots in parallel arrays, the
// prefix and byte packed into one word, so that a probe reads only the words
// of the slots it passes and compares each at once.
struct DictEntry {
    std::int32_t code;     // code of the string stored here; -1 marks a free slot
    std::uint32_t prefix;  // code of the string without its last byte
    std::uint8_t byte;     // last byte of the string
};

// Allocates the dictionary banks, zero-filled. Each bank that cannot be had
// sends "Error allocating dictionary space"; the others are still allocated.
// Returns false when any bank is missing.
bool AllocateDictionary();

// Frees every allocated bank.
void FreeDictionary();

// Marks every slot free and starts codes anew: next free code 259, width 9,
// widen threshold 511.
void ResetDictionary();

// Returns the slot for (prefix, byte): the slot that holds the pair, or the
// free slot where it belongs. Requires an allocated dictionary.
int FindPairSlot(std::uint32_t prefix, std::uint8_t byte);

// Pushes the bytes of `code` onto the decode stack from `position` on, last
// byte first, and returns the position after the first byte. Returns -1,
// pushing nothing past the stack, when the string would not fit or its chain
// leaves the codes defined so far.
int UnwindCode(int position, std::uint32_t code);

// Compresses `input`, read to its end, into `bitFile`. Returns false when the
// dictionary could not be allocated, the input could not be read or a code
// could not be written.
bool CompressStream(std::FILE* input, BitFile* bitFile);

// Expands codes from `bitFile` up to the end-of-data code into `output`.
// Returns true when the whole stream was expanded and written. Returns false
// on a damaged stream (one that ends early, holds a code above the next free
// code, widens past 15 bits, starts a segment with a code that is not a byte,
// or would run past the dictionary or the decode stack), on a failed write and
// on a failed allocation; expansion then stops without touching anything
// outside its tables, and `output` holds an unusable prefix.
bool ExpandStream(BitFile* bitFile, std::FILE* output);

// Receives expanded bytes; returns false to stop the expansion (a failed write).
using ByteSink = bool (*)(void* context, const unsigned char* data, std::size_t size);

// ExpandStream with the bytes handed to `sink` instead of a file.
bool ExpandStreamToSink(BitFile* bitFile, ByteSink sink, void* context);
