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

// Where a text-mode pass stands between the blocks it is handed.
struct TextModePass {
    bool lastWasCr = false;  // the byte passed last was a CR
    bool ended = false;      // the end-of-file byte was met: nothing more passes
};

// What reading the `size` bytes at `from` through the platform's text mode
// and writing them back through it leaves, into `to` (room for twice
// `size`), which must not overlap `from`. Returns how many bytes it made.
// Where text mode converts line ends, a read gives CR LF as LF and ends at
// the text-mode end-of-file byte, and a write gives LF as CR LF: so a LF
// without a CR before it gets one, CR LF and a lone CR stay, and the pass
// ends at that byte (`pass.ended`). Elsewhere the bytes pass as they are.
// Sealing passes the plain text this way, and unsealing the shifted text,
// so that every platform's text-mode passes give the same bytes.
std::size_t PassThroughTextMode(TextModePass& pass, const unsigned char* from, std::size_t size,
                                unsigned char* to);

// The first byte of `text` that would not come back unchanged after sealing
// and unsealing on one of the platforms: a byte that is not TAB, LF or CR
// whose shifted value is one of them, or one that is or shifts to Ctrl-Z
// (0x1A), which ends Windows' text-mode input. The same bytes on every
// platform (with the default shift 0x0C, 0x10, 0x1A and 0x1D), since a kit is
// sealed on one and judged on another. Returns its offset, or -1 when every
// byte survives.
long FindUnsealableByte(std::string_view text);
