// The sealed file format, for the writer and the reader: the 12-byte
// signature, then the text with its bytes shifted by SealShift, as LZW codes
// of 9 to 15 bits packed most significant bit first, then the trailer that
// sums the plain text. Written up, with worked examples in bytes, in
// docs/sealed-file-format.md; the constants below are its numbers.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kSealSignature[] = "Crypt-951116";
inline constexpr std::size_t kSealSignatureSize = 12;

inline constexpr int kEndOfDataCode = 256;
inline constexpr int kWidenCode = 257;
inline constexpr int kResetCode = 258;
inline constexpr int kFirstFreeCode = 259;
inline constexpr int kLastCode = 32767;
inline constexpr int kFirstCodeWidth = 9;
inline constexpr int kLastCodeWidth = 15;
inline constexpr int kFirstWidenThreshold = 511;

// The trailer, after the end-of-data code and the 0 bits that fill its last
// byte: the marker, then the CRC-32C of the plain text (the expanded text
// with the shift taken off), 4 bytes, most significant first. A reader of
// the format before it stops at the end-of-data code and never sees it; a
// file without one is read as before, but bytes after the code stream that
// are not exactly one trailer make the file damaged.
inline constexpr char kTrailerMarker[] = "CRC32C";
inline constexpr std::size_t kTrailerMarkerSize = 6;
inline constexpr std::size_t kTrailerSize = kTrailerMarkerSize + 4;

// The shift applied to the text, fixed at build time (LATCHECK_SEAL_SHIFT).
// The default, 253, subtracts 3 from every byte, which keeps every printable
// and every high byte clear of NUL, TAB, LF and CR.
#ifndef LATCHECK_SEAL_SHIFT
#define LATCHECK_SEAL_SHIFT 253
#endif
inline constexpr std::uint8_t SealShift = LATCHECK_SEAL_SHIFT;
static_assert(LATCHECK_SEAL_SHIFT >= 0 && LATCHECK_SEAL_SHIFT <= 255, "SealShift is one byte");
