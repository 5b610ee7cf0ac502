#include "seal/crc32c.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seal/shift.h"
#include "tests/support/fixtures.h"
#include "tests/support/plain_lzw.h"

namespace {

std::uint32_t Crc(const std::string& bytes) {
    return ExtendCrc32c(0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Every way of taking the sum this processor has, by name: each is held to
// the same tables of cases.
struct NamedPass {
    const char* name;
    Crc32cPass pass;
};

std::vector<NamedPass> AvailablePasses() {
    std::vector<NamedPass> passes;
    for (const NamedPass& named : {NamedPass{"tables", kCrc32cTablePass},
                                   NamedPass{"instruction", kCrc32cInstructionPass}}) {
        if (Crc32cPassAvailable(named.pass)) {
            passes.push_back(named);
        }
    }
    return passes;
}

std::uint32_t CrcBy(Crc32cPass pass, std::string_view bytes) {
    return ExtendCrc32cBy(pass, 0, reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size());
}

// Known answers: the check value of the CRC catalogue for "123456789", and
// the four 32-byte vectors of RFC 3720 (iSCSI), appendix B.4.
TEST(Crc32cTest, KnownAnswers) {
    std::string ascending;
    std::string descending;
    for (int i = 0; i < 32; ++i) {
        ascending += static_cast<char>(i);
        descending += static_cast<char>(31 - i);
    }
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t crc;
    };
    const std::vector<Case> cases = {
        {"nothing", "", 0x00000000u},
        {"123456789", "123456789", 0xE3069283u},
        {"32 bytes of 0", std::string(32, '\0'), 0x8A9136AAu},
        {"32 bytes of 0xFF", std::string(32, '\xFF'), 0x62A8AB43u},
        {"0 to 31", ascending, 0x46DD794Eu},
        {"31 down to 0", descending, 0x113FDB5Cu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Crc(c.bytes), c.crc) << c.what;
        EXPECT_EQ(PlainCrc32c(c.bytes), c.crc) << c.what << " (bit-at-a-time model)";
        for (const NamedPass& named : AvailablePasses()) {
            EXPECT_EQ(CrcBy(named.pass, c.bytes), c.crc) << c.what << " by " << named.name;
        }
    }
}

// The table steps run everywhere; the x86-64 build on a processor with
// SSE4.2 (every one this project is tested on) also has the instruction, so
// that its pass cannot go untested there unnoticed.
TEST(Crc32cTest, TheTablePassIsAlwaysThere) {
    EXPECT_TRUE(Crc32cPassAvailable(kCrc32cTablePass));
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    EXPECT_EQ(Crc32cPassAvailable(kCrc32cInstructionPass), __builtin_cpu_supports("sse4.2") != 0);
#endif
}

// The eight-byte steps and the byte steps of every pass against the
// bit-at-a-time model on every length around the step and every split into
// two pieces, from every alignment.
TEST(Crc32cTest, EightByteStepsAndPiecesAgreeWithTheModel) {
    const std::string bytes = RandomBytes(104, 35);
    for (const NamedPass& named : AvailablePasses()) {
        for (std::size_t offset = 0; offset < 4; ++offset) {
            const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
            for (std::size_t size = 0; size + offset <= bytes.size(); ++size) {
                const std::uint32_t expected =
                    PlainCrc32c(std::string_view(bytes).substr(offset, size));
                EXPECT_EQ(ExtendCrc32cBy(named.pass, 0, data, size), expected)
                    << named.name << " " << size << " from " << offset;
                for (std::size_t split = 0; split <= size; ++split) {
                    const std::uint32_t head = ExtendCrc32cBy(named.pass, 0, data, split);
                    EXPECT_EQ(ExtendCrc32cBy(named.pass, head, data + split, size - split),
                              expected)
                        << named.name << " " << size << " split after " << split;
                }
            }
        }
    }
}

// Texts too long for the short test of the steps, which the instruction
// takes in blocks of three 4096-byte lanes: around one and two blocks, and
// many blocks with a tail, each against the model, whole and in two pieces
// that split a block.
TEST(Crc32cTest, LongTextsSumAsTheModelSaysByEveryPass) {
    const std::string bytes = RandomBytes(70000, 37);
    for (const std::size_t size : {std::size_t{12287}, std::size_t{12288}, std::size_t{12289},
                                   std::size_t{24576 + 7}, bytes.size()}) {
        const std::string_view text = std::string_view(bytes).substr(0, size);
        const std::uint32_t expected = PlainCrc32c(text);
        EXPECT_EQ(Crc(std::string(text)), expected) << size;
        for (const NamedPass& named : AvailablePasses()) {
            EXPECT_EQ(CrcBy(named.pass, text), expected) << named.name << " " << size;
            const std::uint32_t head = CrcBy(named.pass, text.substr(0, 5000));
            EXPECT_EQ(ExtendCrc32cBy(named.pass, head,
                                     reinterpret_cast<const unsigned char*>(text.data()) + 5000,
                                     size - 5000),
                      expected)
                << named.name << " " << size << " split after 5000";
        }
    }
}

// The mapped sum is the sum of the mapped bytes, across its blocks.
TEST(Crc32cTest, MappedSumIsTheSumOfTheMappedBytes) {
    const std::string bytes = RandomBytes(5000, 36);
    const unsigned char* unshifted = UnshiftedBytes();
    std::string mapped = bytes;
    for (char& c : mapped) {
        c = static_cast<char>(unshifted[static_cast<unsigned char>(c)]);
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{511},
                                   std::size_t{512}, std::size_t{513}, bytes.size()}) {
        EXPECT_EQ(ExtendCrc32cMapped(0, data, size, unshifted),
                  PlainCrc32c(std::string_view(mapped).substr(0, size)))
            << size;
    }
}

}  // namespace
