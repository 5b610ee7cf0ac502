#include "seal/seal.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/debug_output.h"
#include "platform/file_ops.h"
#include "seal/lzw.h"
#include "seal/seal_procedures.h"

namespace {

constexpr std::size_t kShiftBlockSize = 64 * 1024;

// Unsealing subtracts the shift that sealing added.
constexpr auto kUnsealShift = static_cast<std::uint8_t>(256 - SealShift);

bool IsKeptByte(unsigned char byte) {
    return byte == '\t' || byte == '\n' || byte == '\r';
}

// Copies `from` into `to` through ShiftText. Both are text streams, so the
// platform's line ends are read and written as it defines them. The shift
// works byte by byte, so how the text is cut into blocks cannot change the
// result. Returns false when anything could not be read or written.
bool ShiftStream(std::FILE* from, std::FILE* to, std::uint8_t delta) {
    std::vector<unsigned char> block(kShiftBlockSize);
    for (;;) {
        const std::size_t got = ReadStreamBytes(from, block.data(), block.size());
        if (got == 0) {
            break;
        }
        ShiftText(block.data(), block.data(), got, delta);
        if (!WriteStreamBytes(to, block.data(), got)) {
            return false;
        }
    }
    return !StreamHasError(from);
}

// Shifts the text file `from` into a new text file `to`. Returns true only
// when `to` was written completely and closed.
bool ShiftFile(const std::string& from, const std::string& to, std::uint8_t delta) {
    std::FILE* source = OpenFileStream(from, "r");
    if (source == nullptr) {
        return false;
    }
    std::FILE* target = OpenFileStream(to, "w");
    bool shifted = target != nullptr && ShiftStream(source, target, delta);
    CloseFileStream(source);
    if (target != nullptr) {
        shifted = CloseFileStream(target) && shifted;
    }
    return shifted;
}

void RemoveWorkFiles(const WorkNames& names) {
    RemoveFileIfPresent(names.xxx);
    RemoveFileIfPresent(names.tmp);
}

ConvertResult PackFile(const std::string& sourcePath, const std::string& targetPath) {
    // The source is opened first so that a missing source never empties the
    // target.
    std::FILE* source = OpenFileStream(sourcePath, "rb");
    if (source == nullptr) {
        return kConvertFailed;
    }
    BitFile* bitFile = OpenBitFileForWrite(targetPath);
    if (bitFile == nullptr || bitFile->file == nullptr) {
        ReleaseBitFile(bitFile);
        CloseFileStream(source);
        return kConvertFailed;
    }
    const bool packed = WriteSignature(bitFile) && CompressStream(source, bitFile);
    CloseFileStream(source);
    const bool closed = CloseBitFile(bitFile);
    return packed && closed ? kConvertDone : kConvertFailed;
}

// Where expanded bytes go: the caller's sink, with the shift taken off first
// when `unshift` is set. A refused write is remembered, so that it can be
// told apart from a damaged stream.
struct ExpandTarget {
    TextSink sink;
    void* context;
    bool unshift;
    bool refused;
    std::vector<unsigned char> block;
};

bool DeliverExpanded(void* context, const unsigned char* data, std::size_t size) {
    auto* target = static_cast<ExpandTarget*>(context);
    if (target->unshift) {
        target->block.resize(size);
        ShiftText(data, target->block.data(), size, kUnsealShift);
        data = target->block.data();
    }
    target->refused = !target->sink(target->context, data, size);
    return !target->refused;
}

// Opens the sealed file `path`, checks its signature and expands its code
// stream to `target`. Results as ReadSealedText's.
ConvertResult ExpandSealedFile(const std::string& path, ExpandTarget& target) {
    BitFile* bitFile = OpenBitFileForRead(path);
    ConvertResult result = kConvertFailed;
    if (bitFile != nullptr && bitFile->file != nullptr) {
        if (!HasSignature(bitFile)) {
            result = kConvertIncompatible;
        } else if (ExpandStreamToSink(bitFile, DeliverExpanded, &target)) {
            result = kConvertDone;
        } else {
            result = target.refused ? kConvertFailed : kConvertDamaged;
        }
    }
    ReleaseBitFile(bitFile);
    return result;
}

bool WriteToFile(void* context, const unsigned char* data, std::size_t size) {
    return WriteStreamBytes(static_cast<std::FILE*>(context), data, size);
}

ConvertResult UnpackFile(const std::string& sourcePath, const std::string& targetPath) {
    // The target is emptied before the source is looked at, even when the
    // source proves not to be sealed.
    std::FILE* target = OpenFileStream(targetPath, "wb");
    if (target == nullptr) {
        return kConvertFailed;
    }
    ExpandTarget to{WriteToFile, target, false, false, {}};
    ConvertResult result = ExpandSealedFile(sourcePath, to);
    if (result == kConvertIncompatible) {
        SendDebugMessage("Input file is incompatible for decryption.");
    }
    if (!CloseFileStream(target) && result == kConvertDone) {
        result = kConvertFailed;
    }
    return result;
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

WorkNames MakeWorkNames(const std::string& name) {
    return WorkNames{name, name + ".tmp", name + ".xxx"};
}

bool WriteSignature(BitFile* bitFile) {
    return WriteRawBytes(bitFile, kSealSignature, kSealSignatureSize);
}

bool HasSignature(BitFile* bitFile) {
    char read[kSealSignatureSize];
    std::size_t count = 0;
    while (count < kSealSignatureSize) {
        const int byte = ReadRawByte(bitFile);
        if (byte < 0) {
            return false;
        }
        read[count++] = static_cast<char>(byte);
        if (byte == '\n') {
            break;
        }
    }
    return count == kSealSignatureSize && std::memcmp(read, kSealSignature, count) == 0;
}

ConvertResult ConvertFile(const std::string& sourcePath, const std::string& targetPath,
                          ConvertDirection direction) {
    return direction == kPack ? PackFile(sourcePath, targetPath)
                              : UnpackFile(sourcePath, targetPath);
}

SealState ProbeSealedFile(const std::string& path) {
    BitFile* bitFile = OpenBitFileForRead(path);
    if (bitFile == nullptr || bitFile->file == nullptr) {
        ReleaseBitFile(bitFile);
        return kCannotOpen;
    }
    const SealState state = HasSignature(bitFile) ? kSealed : kNotSealed;
    ReleaseBitFile(bitFile);
    return state;
}

SealState IsSealed(const std::string& name) {
    const bool named =
        name.find(".log") != std::string::npos || name.find(".ini") != std::string::npos;
    if (named) {
        return ProbeSealedFile(name);
    }
    const SealState probed = ProbeSealedFile(name + ".log");
    // Without a file under the probe's name, the answer must still be about
    // the file itself: "cannot open" would let a plain file through.
    return probed == kCannotOpen ? ProbeSealedFile(name) : probed;
}

ConvertResult UnsealFileInPlace(const std::string& name) {
    const WorkNames names = MakeWorkNames(name);
    ConvertResult result = ConvertFile(names.plain, names.xxx, kUnpack);
    if (result == kConvertDone) {
        // The plain text is complete in tmp before it replaces the file in one
        // move, so the file is never seen half written.
        const bool shifted = ShiftFile(names.xxx, names.tmp, kUnsealShift);
        if (!shifted || !MoveFileOver(names.tmp, names.plain)) {
            result = kConvertFailed;
        }
    }
    RemoveWorkFiles(names);
    return result;
}

bool UnsealInPlace(const std::string& name) {
    return UnsealFileInPlace(name) == kConvertDone;
}

bool ResealInPlace(const std::string& name) {
    const WorkNames names = MakeWorkNames(name);
    // The shifted text goes to xxx straight from the file, with no copy of
    // the plain text in tmp first: the file is only read, so a copy would
    // protect nothing. xxx is always written anew, so a stale one from an
    // interrupted run never reaches the sealed file; tmp is packed completely
    // before it replaces the file in one move.
    const bool sealed = ShiftFile(names.plain, names.xxx, SealShift) &&
                        ConvertFile(names.xxx, names.tmp, kPack) == kConvertDone &&
                        MoveFileOver(names.tmp, names.plain);
    RemoveWorkFiles(names);
    return sealed;
}

ConvertResult ReadSealedText(const std::string& path, TextSink sink, void* context) {
    ExpandTarget to{sink, context, true, false, {}};
    return ExpandSealedFile(path, to);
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
        // A byte that ends text-mode input, in the plain text or once shifted,
        // would cut the text short where the platform has such a byte.
        const int end = TextEndOfFileByte();
        for (int byte = 0; byte < 256; ++byte) {
            const auto value = static_cast<unsigned char>(byte);
            const auto shifted = static_cast<unsigned char>(value + SealShift);
            if ((!IsKeptByte(value) && IsKeptByte(shifted)) || value == end || shifted == end) {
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
