// The LZW codec of sealed files: 9- to 15-bit codes, widened and reset by
// control codes the compressor sends (see seal_format.h).
#pragma once

#include <cstddef>
#include <cstdio>

#include "seal/bit_file.h"

// How a compression or an expansion ended.
enum CodecResult : int {
    kCodecFailed = 0,    // the input could not be read or the output written
    kCodecDone = 1,      // the whole stream went through
    kCodecDamaged = 2,   // expansion: the code stream is damaged (see ExpandStream)
    kCodecNoMemory = 3,  // the dictionary could not be allocated
};

// Hands the compressor its input: fills `data` with up to `capacity` bytes
// and returns how many, 0 at the end of the input, -1 when it cannot be read.
using ByteSource = long (*)(void* context, unsigned char* data, std::size_t capacity);

// Receives expanded bytes; returns false to stop the expansion (a failed write).
using ByteSink = bool (*)(void* context, const unsigned char* data, std::size_t size);

// Compresses the bytes of `source`, up to its end, into `bitFile`. A
// dictionary that cannot be allocated records "Error allocating dictionary
// space" once in the bit file's notes: kCodecNoMemory. kCodecFailed when the
// source failed or a code could not be written. Every message and failed
// file step of the codec goes to the bit file's notes.
CodecResult CompressSource(ByteSource source, void* context, BitFile* bitFile);

// Expands codes from `bitFile` up to the end-of-data code through `sink`,
// writing each byte code b as `literals`[b] (256 entries; null writes every
// byte as it is). Strings copy bytes already written, so the table applies
// to every byte of the output. kCodecDamaged for a damaged stream (see
// ExpandStream), recording "Input file is damaged and cannot be decrypted."
// in the bit file's notes after any message of the bit reader; kCodecFailed
// when `sink` refused bytes; kCodecNoMemory (with the message as above) when
// the dictionary cannot be allocated. The sink then holds an unusable prefix
// of the output.
CodecResult ExpandToSink(BitFile* bitFile, const unsigned char* literals, ByteSink sink,
                         void* context);

// Compresses `input`, read to its end, into `bitFile`. Returns false when the
// dictionary could not be allocated, the input could not be read or a code
// could not be written; the reason of a failed read goes to the bit file's
// notes.
bool CompressStream(std::FILE* input, BitFile* bitFile);

// Expands codes from `bitFile` up to the end-of-data code into `output`.
// Returns true when the whole stream was expanded and written. Returns false
// on a damaged stream (one that ends early, holds a code above the next free
// code, widens past 15 bits, starts a segment with a code that is not a byte,
// or would run past the dictionary or the decode stack), on a failed write
// (its reason in the bit file's notes) and on a failed allocation; expansion
// then stops without touching anything outside its tables, and `output` holds
// an unusable prefix.
bool ExpandStream(BitFile* bitFile, std::FILE* output);

// ExpandStream with the bytes handed to `sink` instead of a file.
bool ExpandStreamToSink(BitFile* bitFile, ByteSink sink, void* context);
