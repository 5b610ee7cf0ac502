// The LZW codec of sealed files: 9- to 15-bit codes, widened and reset by
// control codes the compressor sends (see seal_format.h).
#pragma once

#include <cstddef>
#include <cstdio>

#include "seal/bit_file.h"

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
