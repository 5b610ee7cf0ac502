// The sealed file format, written up once for the writer and the reader.
//
// A sealed file is a 12-byte signature followed by an LZW code stream:
//
//   offset 0   "Crypt-951116"  ASCII, no terminator, no line end
//   offset 12  code stream     to the end of the file
//
// The code stream is a continuous bit stream, most significant bit first:
// the bits of each code go from its top bit down to bit 0 and fill each byte
// from bit 7 down to bit 0; the last byte is filled up with 0 bits. Codes
// start 9 bits wide and are widened only when the stream says so:
//
//   0..255       the byte of that value
//   256          end of data
//   257          widen: every later code is one bit wider (at most 15 bits)
//   258          reset: start a new dictionary with 9-bit codes
//   259..32767   dictionary strings, numbered in the order they were added
//
// The compressor hands out code 32767 in the same step in which it sends the
// reset code, so the highest code ever written is 32766.
//
// Expanded, the code stream gives the shifted text: the plain text with every
// byte except TAB, LF and CR shifted by SealShift (added when sealing,
// subtracted when unsealing, modulo 256).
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

// The shift applied to the text, fixed at build time (LATCHECK_SEAL_SHIFT).
// The default, 253, subtracts 3 from every byte, which keeps every printable
// and every high byte clear of NUL, TAB, LF and CR.
#ifndef LATCHECK_SEAL_SHIFT
#define LATCHECK_SEAL_SHIFT 253
#endif
inline constexpr std::uint8_t SealShift = LATCHECK_SEAL_SHIFT;
static_assert(LATCHECK_SEAL_SHIFT >= 0 && LATCHECK_SEAL_SHIFT <= 255, "SealShift is one byte");
