#include "seal/trailer.h"

#include <cstring>

#include "seal/seal_format.h"

void WriteTrailer(BitFile* bitFile, std::uint32_t crc) {
    PadToByteBoundary(bitFile);
    for (std::size_t i = 0; i < kTrailerMarkerSize; ++i) {
        OutputBit(bitFile, static_cast<unsigned char>(kTrailerMarker[i]), 8);
    }
    // Two halves, since a call writes at most 24 bits.
    OutputBit(bitFile, crc >> 16, 16);
    OutputBit(bitFile, crc & 0xFFFFu, 16);
}

namespace {

// The bits after the first 9-bit end-of-data code of the empty text, to the
// end of its byte (the top of the second code), and the byte after them (the
// rest of that code and its padding).
constexpr std::uint32_t kEmptyTextRestBits = kEndOfDataCode >> 2;
constexpr unsigned char kEmptyTextLastByte = (kEndOfDataCode & 3) << 6;

}  // namespace

TrailerState ReadTrailer(BitFile* bitFile, bool emptyText, std::uint32_t& crc) {
    // The padding of an old file was never looked at, so it is held to 0
    // bits only where a trailer says the file is of this format.
    const std::uint32_t padding = SkipToByteBoundary(bitFile);
    const std::uint32_t expectedPadding = emptyText ? kEmptyTextRestBits : 0;
    // One byte more than the longest that may follow, to tell it from more.
    unsigned char read[kTrailerSize + 2];
    std::size_t count = 0;
    while (count < sizeof read) {
        const int byte = ReadRawByte(bitFile);
        if (byte < 0) {
            break;
        }
        read[count++] = static_cast<unsigned char>(byte);
    }
    const unsigned char* trailer = read;
    if (emptyText && count > 0 && read[0] == kEmptyTextLastByte) {
        ++trailer;
        --count;
    }
    if (count == 0) {
        return kNoTrailer;
    }
    if (count != kTrailerSize || padding != expectedPadding ||
        std::memcmp(trailer, kTrailerMarker, kTrailerMarkerSize) != 0) {
        return kTrailerWrong;
    }
    const unsigned char* const sum = trailer + kTrailerMarkerSize;
    crc = std::uint32_t{sum[0]} << 24 | std::uint32_t{sum[1]} << 16 | std::uint32_t{sum[2]} << 8 |
          std::uint32_t{sum[3]};
    return kTrailerFound;
}
