// The byte shift of sealed text and the text-mode pass its line ends go
// through where the platform's text mode converts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "seal/seal_format.h"

// Unsealing subtracts the shift that sealing added.
inline constexpr auto kUnsealShift = static_cast<std::uint8_t>(256 - SealShift);

// Shifts `size` bytes from `source` into `target` (which may be the same
// buffer): TAB, LF and CR are copied unchanged, every other byte b becomes
// (b + delta) modulo 256. Sealing uses SealShift, unsealing kUnsealShift.
void ShiftText(const unsigned char* source, unsigned char* target, std::size_t size,
               std::uint8_t delta);

// 256 entries: the byte each byte value stands for in the plain text of a
// sealed file (ShiftText by kUnsealShift of every value).
const unsigned char* UnshiftedBytes();

// 256 entries: every byte value as it is.
const unsigned char* IdentityBytes();

// Where a text-mode shift pass stands between the blocks it is handed.
struct TextModePass {
    bool lastWasCr = false;  // the byte read last was a CR
    bool ended = false;      // the end-of-file byte was read: nothing more passes
};

// What a text-mode shift pass makes of the `size` bytes at `from`: read
// through the platform's text mode, shifted by `delta` (as ShiftText does)
// and written back through it; into `to`, which has room for twice `size`.
// Returns how many bytes it made. Where text mode converts line ends, the
// read gives CR LF as LF and ends at the text-mode end-of-file byte
// (`pass.ended`; nothing more passes), and the write gives every LF as CR LF:
// so a LF that came after a CR comes out as it is, a LF read without one,
// or a byte shifted onto LF, gets one, and a lone CR stays. There `to` must
// not overlap `from`; elsewhere the bytes are only shifted, and `to` may be
// `from`. Sealing passes the plain text this way and unsealing the shifted
// text, so that each gives the bytes the platform's own text-mode pass
// would leave, without a work file of its own.
std::size_t ShiftThroughTextMode(TextModePass& pass, const unsigned char* from, std::size_t size,
                                 std::uint8_t delta, unsigned char* to);

// The first byte of `text` that would not come back unchanged after sealing
// and unsealing on one of the platforms: a byte that is not TAB, LF or CR
// whose shifted value is one of them, or one that is or shifts to Ctrl-Z
// (0x1A), which ends Windows' text-mode input. The same bytes on every
// platform (with the default shift 0x0C, 0x10, 0x1A and 0x1D), since a kit is
// sealed on one and judged on another. Returns its offset, or -1 when every
// byte survives.
long FindUnsealableByte(std::string_view text);
