// Test support: the code stream of a byte text as plain LZW with the sealed
// files' rules defines it, for the codec's tests and its fuzz target to hold
// the compressor to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "seal/seal_format.h"

// The codes a plain coder sends for `input`: the longest string the
// dictionary knows is sent as its code, and the string one byte longer is
// added under the next free code; past each threshold a widen code follows,
// and once the last code is handed out a reset code, after which the
// dictionary starts anew. The dictionary is an open-addressing table over
// (prefix code, byte), stamped with the dictionary it belongs to, so that
// neither a reset nor a new call clears it: fast enough for a fuzz target's
// thousands of calls a second.
inline std::vector<std::uint32_t> PlainLzwCodes(std::string_view input) {
    constexpr std::size_t kSlots = std::size_t{1} << 16;  // twice the codes there can be
    static std::vector<std::uint32_t> keys(kSlots), values(kSlots), stamps(kSlots);
    static std::uint32_t stamp = 0;
    ++stamp;
    std::vector<std::uint32_t> codes;
    std::uint32_t nextFree = kFirstFreeCode;
    std::uint32_t threshold = kFirstWidenThreshold;
    std::uint32_t current = kEndOfDataCode;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (i == 0) {
            current = byte;
            continue;
        }
        const std::uint32_t key = (current << 8) | byte;
        std::size_t slot = (key * 0x9E3779B1u) >> 16;
        while (stamps[slot] == stamp && keys[slot] != key) {
            slot = (slot + 1) % kSlots;
        }
        if (stamps[slot] == stamp) {
            current = values[slot];
            continue;
        }
        stamps[slot] = stamp;
        keys[slot] = key;
        values[slot] = nextFree++;
        codes.push_back(current);
        current = byte;
        if (nextFree > static_cast<std::uint32_t>(kLastCode)) {
            codes.push_back(kResetCode);
            ++stamp;
            nextFree = kFirstFreeCode;
            threshold = kFirstWidenThreshold;
        } else if (nextFree > threshold) {
            codes.push_back(kWidenCode);
            threshold = threshold * 2 + 1;
        }
    }
    codes.push_back(current);
    codes.push_back(kEndOfDataCode);
    return codes;
}
