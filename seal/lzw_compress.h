// The LZW compressor of sealed files: 9- to 15-bit codes, widened and reset
// by the control codes it sends (see seal_format.h).
#pragma once

#include "seal/bit_file.h"
#include "seal/seal_results.h"

// Compresses the bytes of `source`, up to its end, into `bitFile`. A
// dictionary that cannot be allocated records "Error allocating dictionary
// space" once in the bit file's notes: kStatusNoMemory. kStatusFailed, with
// the bit file's last reason, when the source failed or a code could not be
// written. Every message of the codec goes to the bit file's notes.
Status CompressSource(ByteSource source, void* context, BitFile* bitFile);
