// The LZW expander of sealed files: follows the widen and reset codes the
// compressor sent (see seal_format.h), and stops at a damaged stream without
// touching anything outside its tables.
#pragma once

#include "seal/bit_file.h"
#include "seal/seal_format.h"
#include "seal/seal_results.h"

// Expands codes from `bitFile` up to the end-of-data code through `sink`,
// writing each byte code b as `literals`[b] (256 entries; null writes every
// byte as it is). Strings copy bytes already written, so the table applies
// to every byte of the output. A damaged stream (one that
// ends early, holds a code above the next free code, widens past 15 bits,
// starts a segment with a code that is not a byte, or would run past the
// dictionary or the decode stack): kStatusDamaged, recording
// kDamagedStreamMessage in the bit file's notes after any message of the bit
// reader; kStatusFailed, with the bit file's last reason, when `sink`
// refused bytes; kStatusNoMemory (recording "Error allocating dictionary
// space") when the dictionary cannot be allocated. The sink then holds an
// unusable prefix of the output.
Status ExpandToSink(BitFile* bitFile, const unsigned char* literals, ByteSink sink, void* context);
