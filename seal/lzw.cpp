#include "seal/lzw.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file_ops.h"
#include "seal/seal_format.h"

namespace {

// The codec's state, shared by both directions.
struct CodecState {
    // The banks are carved out of one block so that a slot is one index away;
    // `banks` names each bank's first entry.
    DictEntry* block = nullptr;
    DictEntry* banks[kDictionaryBanks] = {};
    int nextFreeCode = kFirstFreeCode;
    int width = kFirstCodeWidth;
    int widenThreshold = kFirstWidenThreshold;
    unsigned char decodeStack[kDecodeStackSize] = {};
};

CodecState codec;

constexpr std::size_t kStreamBlockSize = 64 * 1024;

// Finds the slot of (prefix, byte) in `slots`, as FindPairSlot does; kept
// apart so the compression loop probes without reloading the codec state.
DictEntry* ProbePair(DictEntry* slots, std::uint32_t prefix, std::uint8_t byte) {
    int slot = static_cast<int>((static_cast<std::uint32_t>(byte) << 7) ^ prefix);
    const int step = slot == 0 ? 1 : kDictionarySlots - slot;
    for (;;) {
        DictEntry* entry = slots + slot;
        if (entry->code == -1 || (entry->prefix == prefix && entry->byte == byte)) {
            return entry;
        }
        slot = slot >= step ? slot - step : slot + kDictionarySlots - step;
    }
}

DictEntry& Entry(int slot) {
    return codec.block[slot];
}

// Collects expanded bytes and hands them to the sink a block at a time.
struct OutputBlock {
    ByteSink sink;
    void* context;
    std::vector<unsigned char> bytes;
    bool failed = false;
};

void FlushOutput(OutputBlock& out) {
    if (!out.bytes.empty() && !out.failed) {
        out.failed = !out.sink(out.context, out.bytes.data(), out.bytes.size());
    }
    out.bytes.clear();
}

// Appends the decode stack from `count` - 1 down to 0, the string's first
// byte first.
void EmitStack(OutputBlock& out, int count) {
    if (out.bytes.size() + static_cast<std::size_t>(count) > kStreamBlockSize) {
        FlushOutput(out);
    }
    for (int i = count - 1; i >= 0; --i) {
        out.bytes.push_back(codec.decodeStack[i]);
    }
}

bool WriteToFile(void* context, const unsigned char* data, std::size_t size) {
    return WriteStreamBytes(static_cast<std::FILE*>(context), data, size);
}

}  // namespace

bool AllocateDictionary() {
    if (codec.block == nullptr) {
        codec.block = new (std::nothrow) DictEntry[kDictionaryBanks * kBankEntries]();
    }
    for (int bank = 0; bank < kDictionaryBanks; ++bank) {
        if (codec.block == nullptr) {
            // Every bank lives in the one block, so each of them is missing.
            SendDebugMessage("Error allocating dictionary space");
        } else {
            codec.banks[bank] = codec.block + bank * kBankEntries;
        }
    }
    return codec.block != nullptr;
}

void FreeDictionary() {
    delete[] codec.block;
    codec.block = nullptr;
    for (DictEntry*& bank : codec.banks) {
        bank = nullptr;
    }
}

void ResetDictionary() {
    for (int slot = 0; slot < kDictionarySlots; ++slot) {
        Entry(slot).code = -1;
    }
    codec.nextFreeCode = kFirstFreeCode;
    codec.width = kFirstCodeWidth;
    codec.widenThreshold = kFirstWidenThreshold;
}

int FindPairSlot(std::uint32_t prefix, std::uint8_t byte) {
    return static_cast<int>(ProbePair(codec.block, prefix, byte) - codec.block);
}

int UnwindCode(int position, std::uint32_t code) {
    while (code > 255) {
        // Only codes this segment has defined may be followed; anything else
        // is a damaged stream, and following it could loop or leave the table.
        if (code < static_cast<std::uint32_t>(kFirstFreeCode) ||
            code >= static_cast<std::uint32_t>(codec.nextFreeCode) ||
            position >= kDecodeStackSize) {
            return -1;
        }
        const DictEntry& entry = Entry(static_cast<int>(code));
        codec.decodeStack[position++] = entry.byte;
        code = entry.prefix;
    }
    if (position >= kDecodeStackSize) {
        return -1;
    }
    codec.decodeStack[position++] = static_cast<unsigned char>(code);
    return position;
}

bool CompressStream(std::FILE* input, BitFile* bitFile) {
    if (!AllocateDictionary()) {
        FreeDictionary();
        return false;
    }
    ResetDictionary();
    DictEntry* const slots = codec.block;
    std::vector<unsigned char> block(kStreamBlockSize);
    std::size_t got = ReadStreamBytes(input, block.data(), block.size());
    std::size_t next = 0;
    // An empty input sends its string code, which is then end of data.
    std::uint32_t current = kEndOfDataCode;
    if (got > 0) {
        current = block[next++];
    }
    while (got > 0) {
        for (; next < got; ++next) {
            const std::uint8_t byte = block[next];
            DictEntry* entry = ProbePair(slots, current, byte);
            if (entry->code != -1) {
                current = static_cast<std::uint32_t>(entry->code);
                continue;
            }
            entry->code = codec.nextFreeCode++;
            entry->prefix = current;
            entry->byte = byte;
            OutputBit(bitFile, current, codec.width);
            current = byte;
            if (codec.nextFreeCode > kLastCode) {
                OutputBit(bitFile, kResetCode, codec.width);
                ResetDictionary();
            } else if (codec.nextFreeCode > codec.widenThreshold) {
                OutputBit(bitFile, kWidenCode, codec.width);
                ++codec.width;
                codec.widenThreshold = codec.widenThreshold * 2 + 1;
            }
        }
        got = ReadStreamBytes(input, block.data(), block.size());
        next = 0;
    }
    const bool readWhole = !StreamHasError(input);
    OutputBit(bitFile, current, codec.width);
    OutputBit(bitFile, kEndOfDataCode, codec.width);
    FreeDictionary();
    return readWhole && !bitFile->writeFailed;
}

bool ExpandStreamToSink(BitFile* bitFile, ByteSink sink, void* context) {
    if (!AllocateDictionary()) {
        FreeDictionary();
        return false;
    }
    OutputBlock out{sink, context, {}};
    out.bytes.reserve(kStreamBlockSize);
    bool finished = false;
    bool damaged = false;
    while (!finished && !damaged && !out.failed) {
        ResetDictionary();
        std::uint32_t oldCode = InputBit(bitFile, codec.width);
        if (bitFile->readPastEnd || (oldCode > 255 && oldCode != kEndOfDataCode)) {
            damaged = true;
            break;
        }
        if (oldCode == kEndOfDataCode) {
            finished = true;
            break;
        }
        codec.decodeStack[0] = static_cast<unsigned char>(oldCode);
        EmitStack(out, 1);
        std::uint8_t leadByte = static_cast<std::uint8_t>(oldCode);
        while (!out.failed) {
            const std::uint32_t code = InputBit(bitFile, codec.width);
            if (bitFile->readPastEnd) {
                damaged = true;
                break;
            }
            if (code == kEndOfDataCode) {
                finished = true;
                break;
            }
            if (code == kResetCode) {
                break;
            }
            if (code == kWidenCode) {
                if (codec.width == kLastCodeWidth) {
                    damaged = true;
                    break;
                }
                ++codec.width;
                continue;
            }
            const std::uint32_t nextFree = static_cast<std::uint32_t>(codec.nextFreeCode);
            if (code > nextFree || nextFree > static_cast<std::uint32_t>(kLastCode)) {
                damaged = true;
                break;
            }
            int count;
            if (code == nextFree) {
                // The code being defined by this very read: its string is the
                // previous one followed by that string's first byte.
                codec.decodeStack[0] = leadByte;
                count = UnwindCode(1, oldCode);
            } else {
                count = UnwindCode(0, code);
            }
            if (count < 0) {
                damaged = true;
                break;
            }
            leadByte = codec.decodeStack[count - 1];
            EmitStack(out, count);
            DictEntry& entry = Entry(codec.nextFreeCode++);
            entry.prefix = oldCode;
            entry.byte = leadByte;
            oldCode = code;
        }
    }
    FlushOutput(out);
    FreeDictionary();
    if (damaged) {
        SendDebugMessage("Input file is damaged and cannot be decrypted.");
    }
    return finished && !out.failed;
}

bool ExpandStream(BitFile* bitFile, std::FILE* output) {
    return ExpandStreamToSink(bitFile, WriteToFile, output);
}
