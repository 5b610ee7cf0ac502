#include "seal/seal.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file_ops.h"
#include "platform/memory.h"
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
// result. Returns false, `reason` set, when anything could not be read or
// written.
bool ShiftStream(std::FILE* from, std::FILE* to, std::uint8_t delta, std::string& reason) {
    // Static, so that it cannot fail to be had; the procedures run one at a
    // time.
    static unsigned char block[kShiftBlockSize];
    for (;;) {
        const std::size_t got = ReadStreamBytes(from, block, sizeof block, reason);
        if (got == 0) {
            break;
        }
        ShiftText(block, block, got, delta);
        if (!WriteStreamBytes(to, block, got, reason)) {
            return false;
        }
    }
    return !StreamHasError(from);
}

// Shifts the text file `from` into a new work file beside `beside`, made
// like it (see CreateWorkFileBeside), and sets `to` to its name. Returns true
// only when `to` was written completely, synced and closed; otherwise
// `reason` says why.
bool ShiftFile(const std::string& from, const std::string& beside, std::uint8_t delta,
               std::string& to, std::string& reason) {
    std::FILE* source = OpenFileStream(from, "r", reason);
    if (source == nullptr) {
        return false;
    }
    std::FILE* target = CreateWorkFileBeside(beside, beside, "w", to, reason);
    bool shifted = target != nullptr && ShiftStream(source, target, delta, reason);
    // Only read: its close loses nothing.
    std::string ignored;
    CloseFileStream(source, ignored);
    if (target != nullptr) {
        shifted = CloseFileStream(target, reason) && shifted;
    }
    return shifted;
}

// Removes the work files a procedure made (an empty name stands for none).
// A work file that cannot be removed is no reason to change the result; the
// next run on the file removes it.
void RemoveWorkFiles(const std::string& first, const std::string& second) {
    for (const std::string* work : {&first, &second}) {
        if (!work->empty()) {
            std::string ignored;
            RemoveFileIfPresent(*work, ignored);
        }
    }
}

// The codec's verdict as the procedures give it.
ConvertResult FromCodec(CodecResult result) {
    switch (result) {
        case kCodecDone:
            return kConvertDone;
        case kCodecDamaged:
            return kConvertDamaged;
        case kCodecNoMemory:
            return kConvertNoMemory;
        case kCodecFailed:
            break;
    }
    return kConvertFailed;
}

// A stream the procedures read or write as bytes, with where the reason of a
// failed read or write goes.
struct ByteStream {
    std::FILE* file;
    std::string* reason;
};

long ReadFromFile(void* context, unsigned char* data, std::size_t capacity) {
    auto* const stream = static_cast<ByteStream*>(context);
    const std::size_t got = ReadStreamBytes(stream->file, data, capacity, *stream->reason);
    return got == 0 && StreamHasError(stream->file) ? -1 : static_cast<long>(got);
}

// A bit file for writing on a new work file beside the treated file `like`,
// made like it (see CreateWorkFileBeside); `workPath` gets its name. Results
// as OpenBitFileForWrite's.
BitFile* OpenBitWorkFile(const std::string& like, std::string& workPath, SealNotes& notes) {
    BitFile* bitFile = TryCreate<BitFile>();
    if (bitFile == nullptr) {
        notes.reason = std::strerror(ENOMEM);
        return nullptr;
    }
    bitFile->notes = &notes;
    bitFile->file = CreateWorkFileBeside(like, like, "wb", workPath, notes.reason);
    return bitFile;
}

// The shifted text sealing packs, made as it is read: the plain file read
// byte for byte, and on a platform whose text mode converts line ends,
// passed through what a text-mode read and write of it would do (the read
// ends at the text-mode end-of-file byte; a LF without a CR before it gets
// one, CR LF stays), then every byte through ShiftText. Those are the bytes
// a text-mode shift pass into a work file would leave there, without the
// work file. When `checking`, a byte FindUnsealableByte names stops the
// read, which then fails, with `unsealableAt` its offset in the file.
struct SealingSource {
    ByteStream plain;
    bool textMode;           // the platform's text mode converts line ends
    bool checking;           // refuse a byte that would not come back unchanged
    bool lastWasCr = false;  // text mode: the byte read last was a CR
    bool ended = false;      // text mode: the end-of-file byte was read
    long long offset = 0;    // bytes of the file read so far
    long long unsealableAt = -1;
    bool alreadySealed = false;  // the text read starts with the signature
};

// Takes the part of the `size` plain bytes at `plain` that text mode would
// read, with each LF as text mode would write it, into `data` (room for
// twice `size`). Returns how many bytes it made.
std::size_t ConvertLikeTextMode(SealingSource& source, const unsigned char* plain, std::size_t size,
                                unsigned char* data) {
    const int endOfFile = TextEndOfFileByte();
    std::size_t made = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (plain[i] == endOfFile) {
            source.ended = true;
            break;
        }
        if (plain[i] == '\n' && !source.lastWasCr) {
            data[made++] = '\r';
        }
        source.lastWasCr = plain[i] == '\r';
        data[made++] = plain[i];
    }
    return made;
}

long ReadShiftedText(void* context, unsigned char* data, std::size_t capacity) {
    auto* source = static_cast<SealingSource*>(context);
    if (source->ended) {
        return 0;
    }
    // With line ends to convert, each plain byte gives at most two.
    static unsigned char block[kShiftBlockSize];
    unsigned char* plain = data;
    std::size_t room = capacity;
    if (source->textMode) {
        plain = block;
        room = capacity / 2 < sizeof block ? capacity / 2 : sizeof block;
    }
    const long got = ReadFromFile(&source->plain, plain, room);
    if (got <= 0) {
        return got;
    }
    auto size = static_cast<std::size_t>(got);
    // The file packed is the one read here, whatever a probe saw before: a
    // file another run sealed meanwhile is never sealed a second time.
    if (source->offset == 0 && size >= kSealSignatureSize &&
        std::memcmp(plain, kSealSignature, kSealSignatureSize) == 0) {
        source->alreadySealed = true;
        return -1;
    }
    if (source->checking) {
        const long bad =
            FindUnsealableByte(std::string_view(reinterpret_cast<const char*>(plain), size));
        if (bad >= 0) {
            source->unsealableAt = source->offset + bad;
            return -1;
        }
    }
    source->offset += got;
    if (source->textMode) {
        size = ConvertLikeTextMode(*source, plain, size, data);
    }
    ShiftText(data, data, size, SealShift);
    return static_cast<long>(size);
}

// What PackFile packs.
enum PackedText : int {
    kBytesAsTheyAre,  // the source's bytes
    kShiftedText,     // the plain text of the source as sealing shifts it
};

// Packs `packed` of the open `source` into `bitFile` behind the signature,
// then closes and frees `bitFile` (not `source`). `unsealableAt` (checked
// shifted text only) as SealingSource says.
ConvertResult PackOpened(std::FILE* source, BitFile* bitFile, PackedText packed,
                         long long* unsealableAt) {
    ConvertResult result = kConvertFailed;
    if (WriteSignature(bitFile)) {
        ByteStream read{source, &bitFile->notes->reason};
        SealingSource sealing{read, TextModeConvertsLineEnds(), unsealableAt != nullptr};
        result =
            FromCodec(packed == kShiftedText ? CompressSource(ReadShiftedText, &sealing, bitFile)
                                             : CompressSource(ReadFromFile, &read, bitFile));
        if (unsealableAt != nullptr) {
            *unsealableAt = sealing.unsealableAt;
        }
        if (sealing.alreadySealed) {
            result = kConvertAlreadySealed;
        }
    }
    if (!CloseBitFile(bitFile) && result == kConvertDone) {
        result = kConvertFailed;
    }
    return result;
}

// Packs `packed` of `sourcePath` into `targetPath`: when `workPath` is
// given, a new work file beside `targetPath` and made like it, whose name
// `workPath` gets; otherwise the file itself, created or emptied.
// `unsealableAt` (checked shifted text only) as SealingSource says. What it
// has to say goes to `notes`.
ConvertResult PackFile(const std::string& sourcePath, const std::string& targetPath,
                       PackedText packed, SealNotes& notes, std::string* workPath = nullptr,
                       long long* unsealableAt = nullptr) {
    // The source is opened first so that a missing source never empties the
    // target.
    std::FILE* source = OpenFileStream(sourcePath, "rb", notes.reason);
    if (source == nullptr) {
        return kConvertFailed;
    }
    BitFile* bitFile = workPath != nullptr ? OpenBitWorkFile(targetPath, *workPath, notes)
                                           : OpenBitFileForWrite(targetPath, notes);
    // The source is only read: its close loses nothing.
    std::string ignored;
    if (bitFile == nullptr || bitFile->file == nullptr) {
        ReleaseBitFile(bitFile);
        CloseFileStream(source, ignored);
        return kConvertFailed;
    }
    const ConvertResult result = PackOpened(source, bitFile, packed, unsealableAt);
    CloseFileStream(source, ignored);
    return result;
}

// The byte each byte code of a sealed file stands for in the plain text.
const unsigned char* UnshiftedLiterals() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> bytes{};
        for (int byte = 0; byte < 256; ++byte) {
            bytes[byte] = static_cast<unsigned char>(byte);
        }
        ShiftText(bytes.data(), bytes.data(), bytes.size(), kUnsealShift);
        return bytes;
    }();
    return table.data();
}

// Opens the sealed file `path`, checks its signature and expands its code
// stream through `sink`, each byte code written as `literals` gives it (null:
// as it is, the shifted text). Results as ReadSealedText's.
ConvertResult ExpandSealedFile(const std::string& path, const unsigned char* literals,
                               TextSink sink, void* context, SealNotes& notes) {
    BitFile* bitFile = OpenBitFileForRead(path, notes);
    ConvertResult result = kConvertFailed;
    if (bitFile != nullptr && bitFile->file != nullptr) {
        result = HasSignature(bitFile) ? FromCodec(ExpandToSink(bitFile, literals, sink, context))
                                       : kConvertIncompatible;
    }
    ReleaseBitFile(bitFile);
    return result;
}

bool WriteToFile(void* context, const unsigned char* data, std::size_t size) {
    auto* const stream = static_cast<ByteStream*>(context);
    return WriteStreamBytes(stream->file, data, size, *stream->reason);
}

// Unpacks `sourcePath` into `targetPath`: when `workPath` is given, a new
// work file beside `targetPath` and made like it, whose name `workPath`
// gets; otherwise the file itself, created or emptied. What it has to say
// goes to `notes`.
ConvertResult UnpackFile(const std::string& sourcePath, const std::string& targetPath,
                         SealNotes& notes, std::string* workPath = nullptr) {
    // The target is emptied before the source is looked at, even when the
    // source proves not to be sealed.
    std::FILE* target = workPath != nullptr ? CreateWorkFileBeside(targetPath, targetPath, "wb",
                                                                   *workPath, notes.reason)
                                            : OpenFileStream(targetPath, "wb", notes.reason);
    if (target == nullptr) {
        return kConvertFailed;
    }
    ByteStream written{target, &notes.reason};
    ConvertResult result = ExpandSealedFile(sourcePath, nullptr, WriteToFile, &written, notes);
    if (result == kConvertIncompatible) {
        NoteSealMessage(notes, "Input file is incompatible for decryption.");
    }
    if (!CloseFileStream(target, notes.reason) && result == kConvertDone) {
        result = kConvertFailed;
    }
    return result;
}

// The plain text of a sealed file as it builds up in memory. Where the
// platform's text mode converts line ends, the in-place unseal reads the
// shifted text through it (CR LF read as LF, input ending at the text-mode
// end-of-file byte) and writes the plain text through it (LF written as CR
// LF); the same is done here, so both give the same bytes.
struct TextInMemory {
    std::string* text;
    bool textMode;     // the platform converts line ends
    bool pendingCr;    // text mode: a CR that may begin a CR LF
    bool ended;        // text mode: the end-of-file byte was seen
    bool outOfMemory;  // the text could not grow
};

// Appends one plain byte as the in-place unseal writes it.
void AppendPlainByte(TextInMemory& into, unsigned char byte) {
    if (byte == '\n') {
        into.text->push_back('\r');
    }
    into.text->push_back(static_cast<char>(byte));
}

// Appends shifted bytes as the in-place unseal's text-mode passes treat
// them. Each shifted byte gives at most two plain ones.
bool AppendThroughTextMode(TextInMemory& into, const unsigned char* data, std::size_t size) {
    const int endOfFile = TextEndOfFileByte();
    for (std::size_t i = 0; i < size && !into.ended; ++i) {
        const unsigned char byte = data[i];
        if (into.pendingCr) {
            into.pendingCr = false;
            if (byte == '\n') {
                AppendPlainByte(into, '\n');
                continue;
            }
            AppendPlainByte(into, '\r');
        }
        if (byte == endOfFile) {
            into.ended = true;
        } else if (byte == '\r') {
            into.pendingCr = true;
        } else {
            unsigned char plain = byte;
            ShiftText(&byte, &plain, 1, kUnsealShift);
            AppendPlainByte(into, plain);
        }
    }
    return true;
}

bool AppendToText(void* context, const unsigned char* data, std::size_t size) {
    auto* into = static_cast<TextInMemory*>(context);
    const std::size_t most = into->textMode ? 2 * size + 1 : size;
    if (!MakeRoomInText(*into->text, most)) {
        into->outOfMemory = true;
        return false;
    }
    if (into->textMode) {
        return AppendThroughTextMode(*into, data, size);
    }
    into->text->append(reinterpret_cast<const char*>(data), size);
    return true;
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
                          ConvertDirection direction, SealNotes& notes) {
    return direction == kPack ? PackFile(sourcePath, targetPath, kBytesAsTheyAre, notes)
                              : UnpackFile(sourcePath, targetPath, notes);
}

SealState ProbeSealedFile(const std::string& path, SealNotes& notes) {
    BitFile* bitFile = OpenBitFileForRead(path, notes);
    if (bitFile == nullptr || bitFile->file == nullptr) {
        ReleaseBitFile(bitFile);
        return kCannotOpen;
    }
    const SealState state = HasSignature(bitFile) ? kSealed : kNotSealed;
    ReleaseBitFile(bitFile);
    return state;
}

SealState IsSealed(const std::string& name, SealNotes& notes) {
    const bool named =
        name.find(".log") != std::string::npos || name.find(".ini") != std::string::npos;
    if (named) {
        return ProbeSealedFile(name, notes);
    }
    const SealState probed = ProbeSealedFile(name + ".log", notes);
    // Without a file under the probe's name, the answer must still be about
    // the file itself: "cannot open" would let a plain file through.
    return probed == kCannotOpen ? ProbeSealedFile(name, notes) : probed;
}

// The in-place procedures treat a symlinked name's target, so that the link
// stays a link, and make their work files beside it like it, so that the
// file that replaces it keeps its permissions and is never more open.
ConvertResult UnsealFileInPlace(const std::string& name, SealNotes& notes) {
    const std::string file = ResolveTreatedPath(name);
    std::string shifted;
    std::string plain;
    ConvertResult result = UnpackFile(file, file, notes, &shifted);
    if (result == kConvertDone) {
        // The plain text is complete in its work file before it replaces the
        // file in one move, so the file is never seen half written.
        if (!ShiftFile(shifted, file, kUnsealShift, plain, notes.reason) ||
            !MoveFileOver(plain, file, notes.reason)) {
            result = kConvertFailed;
        } else {
            plain.clear();
        }
    }
    RemoveWorkFiles(shifted, plain);
    return result;
}

bool UnsealInPlace(const std::string& name) {
    SealNotes dropped;
    return UnsealFileInPlace(name, dropped) == kConvertDone;
}

namespace {

// ResealFileInPlace, with the check of ResealFileInPlaceChecked when
// `unsealableAt` is given.
ConvertResult ResealWithCheck(const std::string& name, long long* unsealableAt, SealNotes& notes) {
    const std::string file = ResolveTreatedPath(name);
    // The text is shifted as it is packed, straight from the file into the
    // work file: the file is only read, so a plain or shifted copy of it
    // would protect nothing. The work file is packed completely, as a file
    // made like the file, before it replaces the file in one move.
    std::string sealed;
    ConvertResult result = PackFile(file, file, kShiftedText, notes, &sealed, unsealableAt);
    if (result == kConvertDone) {
        if (MoveFileOver(sealed, file, notes.reason)) {
            sealed.clear();
        } else {
            result = kConvertFailed;
        }
    }
    RemoveWorkFiles(sealed, "");
    return result;
}

}  // namespace

ConvertResult ResealFileInPlace(const std::string& name, SealNotes& notes) {
    return ResealWithCheck(name, nullptr, notes);
}

ConvertResult ResealFileInPlaceChecked(const std::string& name, long long& unsealableAt,
                                       SealNotes& notes) {
    unsealableAt = -1;
    return ResealWithCheck(name, &unsealableAt, notes);
}

bool ResealInPlace(const std::string& name) {
    SealNotes dropped;
    return ResealFileInPlace(name, dropped) == kConvertDone;
}

ConvertResult SealFileToStream(const std::string& sourcePath, std::FILE* target,
                               long long& unsealableAt, SealNotes& notes) {
    unsealableAt = -1;
    std::FILE* source = OpenFileStream(sourcePath, "rb", notes.reason);
    BitFile* bitFile = source != nullptr ? TryCreate<BitFile>() : nullptr;
    // The source is only read, and the target given up on: their closes
    // lose nothing more.
    std::string ignored;
    if (bitFile == nullptr) {
        CloseFileStream(target, ignored);
        CloseFileStream(source, ignored);
        return source == nullptr ? kConvertFailed : kConvertNoMemory;
    }
    bitFile->notes = &notes;
    bitFile->file = target;
    const ConvertResult result = PackOpened(source, bitFile, kShiftedText, &unsealableAt);
    CloseFileStream(source, ignored);
    return result;
}

ConvertResult ReadSealedText(const std::string& path, TextSink sink, void* context,
                             SealNotes& notes) {
    return ExpandSealedFile(path, UnshiftedLiterals(), sink, context, notes);
}

ConvertResult ReadSealedTextInto(const std::string& path, std::string& text, SealNotes& notes) {
    text.clear();
    TextInMemory into{&text, TextModeConvertsLineEnds(), false, false, false};
    // Where line ends are converted, that is done on the shifted text, as
    // the in-place unseal does it, and the shift is taken off here.
    ConvertResult result = ExpandSealedFile(path, into.textMode ? nullptr : UnshiftedLiterals(),
                                            AppendToText, &into, notes);
    if (result == kConvertDone && into.pendingCr) {
        AppendPlainByte(into, '\r');
    }
    if (into.outOfMemory) {
        result = kConvertNoMemory;
    }
    if (result != kConvertDone) {
        text.clear();
    }
    return result;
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
