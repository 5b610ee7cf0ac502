// The trailer of a sealed file: the checksum of its plain text behind the
// code stream (see seal_format.h), written by every sealer and checked by
// every reader of the whole file.
#pragma once

#include <cstdint>

#include "seal/bit_file.h"

// Writes the trailer for a plain text whose CRC-32C is `crc` behind the codes
// written so far, the last of them the end-of-data code: 0 bits to the end of
// its byte, then the marker and the checksum. A byte that cannot be written
// is recorded as OutputBit records it.
void WriteTrailer(BitFile* bitFile, std::uint32_t crc);

// What follows the end-of-data code of a sealed file.
enum TrailerState : int {
    kNoTrailer = 0,     // nothing: a file of the format before the trailer
    kTrailerFound = 1,  // exactly one trailer, the bits before it 0 bits
    kTrailerWrong = 2,  // anything else: a file damaged after its codes
};

// Reads what follows the end-of-data code just read from `bitFile`, up to the
// end of the file, and says what it is; with kTrailerFound, `crc` is the
// checksum it holds. `emptyText`: the code stream was that of the empty text,
// whose writer sends the end-of-data code twice; the reader stops at the
// first, so the rest of the second comes before the trailer. A read error
// ends the bytes as the end of the file does (the caller tells them apart).
TrailerState ReadTrailer(BitFile* bitFile, bool emptyText, std::uint32_t& crc);
