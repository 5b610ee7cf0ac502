// The expander's walk down the chain of prefixes of a code, for a string it
// can no longer copy from its output (lzw_expand.cpp). Internal to the
// expander: only lzw_expand.cpp and the expander's own test include it,
// each compiling its own copy, so that the walk's guards can be tried on a
// dictionary no valid stream makes.
#pragma once

#include <cstdint>

#include "seal/seal_format.h"

// The expander's decode stack: one byte per code is more than the longest
// string a valid stream can define.
inline constexpr int kDecodeStackSize = kLastCode + 1;

// Pushes the bytes of `code` onto `stack` (kDecodeStackSize bytes) from
// `position` on, last byte first, following `pairs`, the prefix code and last
// byte of every code (prefix << 8 | byte), and returns the position after the
// first byte. Returns -1, pushing nothing past the stack, when the string
// would not fit or its chain leaves the codes defined so far (the string
// codes below `nextFreeCode`).
static inline int UnwindCode(const std::uint32_t* pairs, std::uint32_t nextFreeCode,
                             unsigned char* stack, int position, std::uint32_t code) {
    while (code > 255) {
        // Only codes this segment has defined may be followed; anything else
        // is a damaged stream, and following it could loop or leave the table.
        if (code < static_cast<std::uint32_t>(kFirstFreeCode) || code >= nextFreeCode ||
            position >= kDecodeStackSize) {
            return -1;
        }
        const std::uint32_t pair = pairs[code];
        stack[position++] = static_cast<unsigned char>(pair);
        code = pair >> 8;
    }
    if (position >= kDecodeStackSize) {
        return -1;
    }
    stack[position++] = static_cast<unsigned char>(code);
    return position;
}
