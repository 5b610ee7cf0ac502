#include "seal/crc32c.h"

#include <array>
#include <cstring>

// The processor's CRC-32C instruction (SSE4.2) is compiled for its own
// function only, so the program still runs on a processor without it; GCC
// and Clang can do that and tell at run time whether the processor has it.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define LATCHECK_CRC32_INSTRUCTION 1
#define LATCHECK_TARGET_SSE42 __attribute__((target("sse4.2")))
#endif

namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;

// kTables[0][b]: the register after the byte b went in from a zero register;
// kTables[k][b]: the same with k zero bytes after it. With them the register
// takes eight bytes in one step of eight lookups instead of eight steps of
// one, which keeps the checksum well ahead of the codec it rides along with.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? kPolynomial : 0u);
        }
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t before = tables[k - 1][byte];
            tables[k][byte] = (before >> 8) ^ tables[0][before & 0xFFu];
        }
    }
    return tables;
}

constexpr Tables kTables = MakeTables();

std::uint32_t TakeByte(std::uint32_t crc, unsigned char byte) {
    return (crc >> 8) ^ kTables[0][(crc ^ byte) & 0xFFu];
}

// Takes the eight bytes at `data` into the register `crc` (not inverted).
std::uint32_t TakeEightBytes(std::uint32_t crc, const unsigned char* data) {
    const std::uint32_t low = crc ^ (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                     std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24);
    return kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^
           kTables[5][(low >> 16) & 0xFFu] ^ kTables[4][low >> 24] ^ kTables[3][data[4]] ^
           kTables[2][data[5]] ^ kTables[1][data[6]] ^ kTables[0][data[7]];
}

// The table steps on the register `reg` (not inverted).
std::uint32_t ExtendByTables(std::uint32_t reg, const unsigned char* data, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        reg = TakeEightBytes(reg, data + i);
    }
    for (; i < size; ++i) {
        reg = TakeByte(reg, data[i]);
    }
    return reg;
}

#ifdef LATCHECK_CRC32_INSTRUCTION

// The same through the instruction, which takes eight bytes in one step.
// A step waits for the one before it on the same register, so long texts
// are summed in blocks of three lanes, each lane on its own register, and
// the three sums joined: the sum then costs the expansion of a sealed file a
// few percent instead of a fifth of its time.
constexpr std::size_t kLaneBytes = 4096;

LATCHECK_TARGET_SSE42 std::uint64_t TakeWord(std::uint64_t reg, const unsigned char* data) {
    std::uint64_t word = 0;
    std::memcpy(&word, data, sizeof word);
    return _mm_crc32_u64(reg, word);
}

// What kLaneBytes zero bytes make of a register, which is linear in it: the
// image of each of its bytes, by byte position.
using LaneShift = std::array<std::array<std::uint32_t, 256>, 4>;

LATCHECK_TARGET_SSE42 LaneShift MakeLaneShift() {
    std::array<std::uint32_t, 32> ofBit{};
    for (std::size_t bit = 0; bit < ofBit.size(); ++bit) {
        std::uint64_t reg = std::uint64_t{1} << bit;
        for (std::size_t done = 0; done < kLaneBytes; done += 8) {
            reg = _mm_crc32_u64(reg, 0);
        }
        ofBit[bit] = static_cast<std::uint32_t>(reg);
    }
    LaneShift shift{};
    for (std::size_t position = 0; position < shift.size(); ++position) {
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            std::uint32_t image = 0;
            for (std::size_t bit = 0; bit < 8; ++bit) {
                image ^= (byte >> bit & 1u) != 0 ? ofBit[8 * position + bit] : 0u;
            }
            shift[position][byte] = image;
        }
    }
    return shift;
}

// The register `reg` after kLaneBytes zero bytes.
std::uint32_t ShiftPastLane(const LaneShift& shift, std::uint32_t reg) {
    return shift[0][reg & 0xFFu] ^ shift[1][(reg >> 8) & 0xFFu] ^ shift[2][(reg >> 16) & 0xFFu] ^
           shift[3][reg >> 24];
}

LATCHECK_TARGET_SSE42 std::uint32_t ExtendByInstruction(std::uint32_t reg,
                                                        const unsigned char* data,
                                                        std::size_t size) {
    std::size_t i = 0;
    if (size >= 3 * kLaneBytes) {
        static const LaneShift shift = MakeLaneShift();
        for (; i + 3 * kLaneBytes <= size; i += 3 * kLaneBytes) {
            const unsigned char* const lane = data + i;
            std::uint64_t first = reg;
            std::uint64_t second = 0;
            std::uint64_t third = 0;
            for (std::size_t at = 0; at < kLaneBytes; at += 8) {
                first = TakeWord(first, lane + at);
                second = TakeWord(second, lane + kLaneBytes + at);
                third = TakeWord(third, lane + 2 * kLaneBytes + at);
            }
            reg = ShiftPastLane(shift, ShiftPastLane(shift, static_cast<std::uint32_t>(first)) ^
                                           static_cast<std::uint32_t>(second)) ^
                  static_cast<std::uint32_t>(third);
        }
    }
    std::uint64_t wide = reg;
    for (; i + 8 <= size; i += 8) {
        wide = TakeWord(wide, data + i);
    }
    auto narrow = static_cast<std::uint32_t>(wide);
    for (; i < size; ++i) {
        narrow = _mm_crc32_u8(narrow, data[i]);
    }
    return narrow;
}

// Whether the processor has the instruction: asked once.
bool HasCrc32Instruction() {
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}

#endif

}  // namespace

bool Crc32cPassAvailable(Crc32cPass pass) {
#ifdef LATCHECK_CRC32_INSTRUCTION
    return pass == kCrc32cTablePass || HasCrc32Instruction();
#else
    return pass == kCrc32cTablePass;
#endif
}

std::uint32_t ExtendCrc32cBy(Crc32cPass pass, std::uint32_t crc, const unsigned char* data,
                             std::size_t size) {
#ifdef LATCHECK_CRC32_INSTRUCTION
    if (pass == kCrc32cInstructionPass) {
        return ~ExtendByInstruction(~crc, data, size);
    }
#else
    static_cast<void>(pass);
#endif
    return ~ExtendByTables(~crc, data, size);
}

std::uint32_t ExtendCrc32c(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    static const Crc32cPass fastest =
        Crc32cPassAvailable(kCrc32cInstructionPass) ? kCrc32cInstructionPass : kCrc32cTablePass;
    return ExtendCrc32cBy(fastest, crc, data, size);
}

std::uint32_t ExtendCrc32cMapped(std::uint32_t crc, const unsigned char* data, std::size_t size,
                                 const unsigned char* bytes) {
    // Mapped a block at a time, then summed the fast way.
    unsigned char block[512];
    while (size > 0) {
        const std::size_t piece = size < sizeof block ? size : sizeof block;
        for (std::size_t i = 0; i < piece; ++i) {
            block[i] = bytes[data[i]];
        }
        crc = ExtendCrc32c(crc, block, piece);
        data += piece;
        size -= piece;
    }
    return crc;
}
