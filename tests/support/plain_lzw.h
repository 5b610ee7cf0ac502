// Test support: the code stream of a byte text as plain LZW with the sealed
// files' rules defines it, for the codec's tests and its fuzz target to hold
// the compressor to, and the sealed file of a text made from it, trailer and
// all, with which the fuzz targets seal their inputs (untraced: they learn
// nothing from it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "seal/seal_format.h"
#include "tests/support/untraced.h"

// The codes a plain coder sends for `input`: the longest string the
// dictionary knows is sent as its code, and the string one byte longer is
// added under the next free code; past each threshold a widen code follows,
// and once the last code is handed out a reset code, after which the
// dictionary starts anew. The dictionary is an open-addressing table over
// (prefix code, byte), stamped with the dictionary it belongs to, so that
// neither a reset nor a new call clears it: fast enough for a fuzz target's
// thousands of calls a second.
UNTRACED_MODEL inline std::vector<std::uint32_t> PlainLzwCodes(std::string_view input) {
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

// The bytes of `codes` packed as the sealed files pack them: most
// significant bit first, 9 bits wide at first, one bit wider after each widen
// code, 9 bits again after a reset code, the last byte filled with 0 bits.
UNTRACED_MODEL inline std::string PackPlainCodes(const std::vector<std::uint32_t>& codes) {
    std::string packed;
    std::uint64_t bits = 0;
    int bitCount = 0;
    int width = kFirstCodeWidth;
    for (const std::uint32_t code : codes) {
        bits = (bits << width) | code;
        bitCount += width;
        while (bitCount >= 8) {
            bitCount -= 8;
            packed += static_cast<char>((bits >> bitCount) & 0xFFu);
        }
        if (code == static_cast<std::uint32_t>(kWidenCode)) {
            ++width;
        } else if (code == static_cast<std::uint32_t>(kResetCode)) {
            width = kFirstCodeWidth;
        }
    }
    if (bitCount > 0) {
        packed += static_cast<char>((bits << (8 - bitCount)) & 0xFFu);
    }
    return packed;
}

// The CRC-32C of `bytes`, a bit at a time as the polynomial defines it: the
// register starts at all ones, each bit goes in lowest first, and the
// result is inverted.
UNTRACED_MODEL inline std::uint32_t PlainCrc32c(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0x82F63B78u : 0u);
        }
    }
    return ~crc;
}

// `text` with every byte but TAB, LF and CR shifted by `delta`.
UNTRACED_MODEL inline std::string PlainShift(std::string_view text, std::uint8_t delta) {
    std::string shifted(text);
    for (char& c : shifted) {
        const bool kept = c == '\t' || c == '\n' || c == '\r';
        c = static_cast<char>(static_cast<unsigned char>(c) + (kept ? 0 : delta));
    }
    return shifted;
}

// The trailer of a sealed file whose code stream expands to `shifted`: the
// marker, then the CRC-32C of the plain text a reader gets back (the shift
// taken off), most significant byte first.
UNTRACED_MODEL inline std::string PlainTrailer(std::string_view shifted) {
    const std::uint32_t crc =
        PlainCrc32c(PlainShift(shifted, static_cast<std::uint8_t>(256 - SealShift)));
    std::string trailer(kTrailerMarker, kTrailerMarkerSize);
    for (const int shift : {24, 16, 8, 0}) {
        trailer += static_cast<char>((crc >> shift) & 0xFFu);
    }
    return trailer;
}

// The sealed file of the plain text `text`, made in memory the plainest way:
// the signature, then the codes of the text with every byte but TAB, LF and
// CR shifted by SealShift, then the trailer. Text mode changes no byte where
// the tests run this, so the bytes of the file are the bytes of its text.
UNTRACED_MODEL inline std::string PlainSealedFile(std::string_view text) {
    const std::string shifted = PlainShift(text, SealShift);
    return std::string(kSealSignature, kSealSignatureSize) +
           PackPlainCodes(PlainLzwCodes(shifted)) + PlainTrailer(shifted);
}
