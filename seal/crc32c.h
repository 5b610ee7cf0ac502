// CRC-32C (Castagnoli), the checksum a sealed file's trailer holds of its
// plain text: the reflected polynomial 0x82F63B78, the register started at
// all ones and its final value inverted, so that the empty text sums to 0.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32C of the bytes whose CRC-32C is `crc`, followed by the `size`
// bytes at `data`: ExtendCrc32c(0, ...) starts a text, and a text handed
// over in pieces sums as it does whole.
std::uint32_t ExtendCrc32c(std::uint32_t crc, const unsigned char* data, std::size_t size);

// The same for the `size` bytes at `data` each read as `bytes`[b] (256
// entries): the sum of a text the caller holds in another form.
std::uint32_t ExtendCrc32cMapped(std::uint32_t crc, const unsigned char* data, std::size_t size,
                                 const unsigned char* bytes);

// The two ways the sum is taken: eight-byte steps through tables, which any
// processor runs, and the processor's own CRC-32C instruction. ExtendCrc32c
// takes the fastest one the processor has; both give the same sums.
enum Crc32cPass : unsigned char { kCrc32cTablePass, kCrc32cInstructionPass };

// Whether this build on this processor can take the sum by `pass`.
bool Crc32cPassAvailable(Crc32cPass pass);

// ExtendCrc32c by `pass`, which must be available.
std::uint32_t ExtendCrc32cBy(Crc32cPass pass, std::uint32_t crc, const unsigned char* data,
                             std::size_t size);
