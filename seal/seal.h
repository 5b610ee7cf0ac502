// Sealed text files, the chief header of the sealed-file code: the seal
// probe, the in-place seal and unseal procedures latseal uses, and the reads
// of a sealed text, in memory, that the checker and latseal make. The format
// itself is described in seal_format.h.
//
// Every operation returns a Status with the codes of seal_results.h, the
// reason of a failed file step in it; one that takes a `notes` records in
// it the messages of the codec it met beside its result, in the order met
// ("Input file is damaged and cannot be decrypted.", "Input file is
// incompatible for decryption.", "Error allocating dictionary space",
// "Fatal error in InputBit!\n" and the like). None of them sends anything
// anywhere.
#pragma once

#include "seal/bit_file.h"
#include "seal/crc32c.h"
#include "seal/seal_format.h"
#include "seal/seal_in_place.h"
#include "seal/seal_results.h"
#include "seal/sealed_text.h"
#include "seal/shift.h"
#include "seal/signature.h"
#include "seal/trailer.h"
