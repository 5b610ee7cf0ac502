#include "seal/shift.h"

#include <array>
#include <cstring>

#include "platform/file_ops.h"

namespace {

bool IsKeptByte(unsigned char byte) {
    return byte == '\t' || byte == '\n' || byte == '\r';
}

// Every byte value shifted by `delta`.
std::array<unsigned char, 256> ShiftTable(std::uint8_t delta) {
    std::array<unsigned char, 256> bytes{};
    for (int byte = 0; byte < 256; ++byte) {
        bytes[byte] = static_cast<unsigned char>(byte);
    }
    ShiftText(bytes.data(), bytes.data(), bytes.size(), delta);
    return bytes;
}

}  // namespace

void ShiftText(const unsigned char* source, unsigned char* target, std::size_t size,
               std::uint8_t delta) {
    // Without a branch, so the compiler can shift many bytes per instruction.
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = source[i];
        const unsigned char add = IsKeptByte(byte) ? 0 : delta;
        target[i] = static_cast<unsigned char>(byte + add);
    }
}

const unsigned char* UnshiftedBytes() {
    static const std::array<unsigned char, 256> table = ShiftTable(kUnsealShift);
    return table.data();
}

const unsigned char* IdentityBytes() {
    static const std::array<unsigned char, 256> table = ShiftTable(0);
    return table.data();
}

std::size_t ShiftThroughTextMode(TextModePass& pass, const unsigned char* from, std::size_t size,
                                 std::uint8_t delta, unsigned char* to) {
    if (!TextModeConvertsLineEnds()) {
        ShiftText(from, to, size, delta);
        return size;
    }
    const int endOfFile = TextEndOfFileByte();
    std::size_t made = 0;
    for (std::size_t i = 0; i < size && !pass.ended; ++i) {
        const unsigned char byte = from[i];
        if (byte == endOfFile) {
            pass.ended = true;
            break;
        }
        // CR and LF are never shifted. The CR of a CR LF the read joined is
        // already out, and stands for the CR the write puts before its LF.
        unsigned char shifted = byte;
        ShiftText(&byte, &shifted, 1, delta);
        if (shifted == '\n' && !(byte == '\n' && pass.lastWasCr)) {
            to[made++] = '\r';
        }
        pass.lastWasCr = byte == '\r';
        to[made++] = shifted;
    }
    return made;
}

long FindUnsealableByte(std::string_view text) {
    // At most one byte value per kept byte is unsealable, so a search for
    // each of those few values (memchr looks at many bytes at once) beats a
    // look at every byte.
    struct Unsealable {
        unsigned char values[5];
        int count;
    };
    static const Unsealable unsealable = [] {
        Unsealable found{};
        // A byte that ends Windows' text-mode input (Ctrl-Z), in the plain
        // text or once shifted, would cut the text short there. A kit sealed
        // on one platform is judged on the other, so it is refused on both.
        constexpr unsigned char kCtrlZ = 0x1A;
        for (int byte = 0; byte < 256; ++byte) {
            const auto value = static_cast<unsigned char>(byte);
            if (IsKeptByte(value)) {
                continue;  // never shifted, so always read back as it is
            }
            const auto shifted = static_cast<unsigned char>(value + SealShift);
            if (IsKeptByte(shifted) || value == kCtrlZ || shifted == kCtrlZ) {
                found.values[found.count++] = value;
            }
        }
        return found;
    }();
    if (text.empty()) {
        return -1;
    }
    // Each search stops at the first hit found so far.
    std::size_t first = text.size();
    for (int i = 0; i < unsealable.count; ++i) {
        const void* hit = std::memchr(text.data(), unsealable.values[i], first);
        if (hit != nullptr) {
            first = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        }
    }
    return first == text.size() ? -1 : static_cast<long>(first);
}
