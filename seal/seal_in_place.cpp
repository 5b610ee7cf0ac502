#include "seal/seal_in_place.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/file_ops.h"
#include "platform/memory.h"
#include "seal/crc32c.h"
#include "seal/lzw_compress.h"
#include "seal/sealed_text.h"
#include "seal/shift.h"
#include "seal/signature.h"
#include "seal/trailer.h"

namespace {

constexpr std::size_t kShiftBlockSize = 64 * 1024;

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

bool WriteToFile(void* context, const unsigned char* data, std::size_t size) {
    auto* const stream = static_cast<ByteStream*>(context);
    return WriteStreamBytes(stream->file, data, size, *stream->reason);
}

// Copies the shifted text `from` into the plain text `to`, both opened for
// byte-exact reading and writing, through ShiftThroughTextMode with the
// shift taken off. The pass works byte by byte, so how the text is cut into
// blocks cannot change the result. Returns false, `reason`
// set, when anything could not be read or written.
bool UnshiftStream(std::FILE* from, std::FILE* to, std::string& reason) {
    // Static, so that they cannot fail to be had; the procedures run one at
    // a time. The pass makes at most two bytes of each.
    static unsigned char block[kShiftBlockSize];
    static unsigned char passed[2 * kShiftBlockSize];
    TextModePass pass;
    while (!pass.ended) {
        const std::size_t got = ReadStreamBytes(from, block, sizeof block, reason);
        if (got == 0) {
            break;
        }
        const std::size_t made = ShiftThroughTextMode(pass, block, got, kUnsealShift, passed);
        if (!WriteStreamBytes(to, passed, made, reason)) {
            return false;
        }
    }
    return !StreamHasError(from);
}

// Unshifts the shifted text file `from` into a new work file beside
// `beside`, made like it (see CreateWorkFileBeside), and sets `to` to its
// name. Returns true only when `to` was written completely, synced and
// closed; otherwise `reason` says why.
bool UnshiftFile(const std::string& from, const std::string& beside, std::string& to,
                 std::string& reason) {
    std::FILE* source = OpenFileStream(from, "rb", reason);
    if (source == nullptr) {
        return false;
    }
    std::FILE* target = CreateWorkFileBeside(beside, beside, "wb", to, reason);
    bool shifted = target != nullptr && UnshiftStream(source, target, reason);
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
// byte for byte and shifted through ShiftThroughTextMode: the bytes a
// text-mode shift pass into a work file would leave there, without the
// work file. When `checking`, a byte FindUnsealableByte names
// stops the read, which then fails, with `unsealableAt` its offset in the
// file.
struct SealingSource {
    ByteStream plain;
    bool textMode;         // the platform's text mode converts line ends
    bool checking;         // refuse a byte that would not come back unchanged
    TextModePass pass{};   // text mode: where the pass stands
    long long offset = 0;  // bytes of the file read so far
    long long unsealableAt = -1;
    bool alreadySealed = false;  // the text read starts with the signature
    // The CRC-32C of the plain text a reader will get back: the shifted text
    // with the shift taken off, which differs from the bytes read where a
    // byte does not survive the shift or text mode converted a line end.
    std::uint32_t plainCrc = 0;
};

// Fills `data` with the shifted text of the next block of the plain file.
long ReadShiftedText(void* context, unsigned char* data, std::size_t capacity) {
    auto* source = static_cast<SealingSource*>(context);
    if (source->pass.ended) {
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
    // Without line ends to convert, the bytes are shifted where they were
    // read.
    const std::size_t made = ShiftThroughTextMode(source->pass, plain, size, SealShift, data);
    source->plainCrc = ExtendCrc32cMapped(source->plainCrc, data, made, UnshiftedBytes());
    return static_cast<long>(made);
}

// Packs the shifted text of the open plain file `source` into `bitFile`
// behind the signature, with the trailer that sums it, then closes and frees
// `bitFile` (not `source`). `unsealableAt`, when given, as SealingSource
// says; the check is made only then.
ConvertResult PackOpened(std::FILE* source, BitFile* bitFile, long long* unsealableAt) {
    ConvertResult result = kConvertFailed;
    if (WriteSignature(bitFile)) {
        ByteStream read{source, &bitFile->notes->reason};
        SealingSource sealing{read, TextModeConvertsLineEnds(), unsealableAt != nullptr};
        result = FromCodec(CompressSource(ReadShiftedText, &sealing, bitFile));
        if (result == kConvertDone) {
            // A trailer that cannot be written fails the close below.
            WriteTrailer(bitFile, sealing.plainCrc);
        }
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

// Seals the plain file `path` into a new work file beside it and made like
// it, whose name `workPath` gets. `unsealableAt` as PackOpened says. What it
// has to say goes to `notes`.
ConvertResult PackFile(const std::string& path, std::string& workPath, long long* unsealableAt,
                       SealNotes& notes) {
    // The source is opened first so that a missing source makes no work
    // file.
    std::FILE* source = OpenFileStream(path, "rb", notes.reason);
    if (source == nullptr) {
        return kConvertFailed;
    }
    BitFile* bitFile = OpenBitWorkFile(path, workPath, notes);
    // The source is only read: its close loses nothing.
    std::string ignored;
    if (bitFile == nullptr || bitFile->file == nullptr) {
        ReleaseBitFile(bitFile);
        CloseFileStream(source, ignored);
        return kConvertFailed;
    }
    const ConvertResult result = PackOpened(source, bitFile, unsealableAt);
    CloseFileStream(source, ignored);
    return result;
}

// Expands the shifted text of the sealed file `path` into a new work file
// beside it and made like it, whose name `workPath` gets. Without the
// signature records "Input file is incompatible for decryption.". What it
// has to say goes to `notes`.
ConvertResult UnpackFile(const std::string& path, std::string& workPath, SealNotes& notes) {
    std::FILE* target = CreateWorkFileBeside(path, path, "wb", workPath, notes.reason);
    if (target == nullptr) {
        return kConvertFailed;
    }
    ByteStream written{target, &notes.reason};
    ConvertResult result = ExpandSealedFile(path, false, WriteToFile, &written, notes);
    if (result == kConvertIncompatible) {
        NoteSealMessage(notes, "Input file is incompatible for decryption.");
    }
    if (!CloseFileStream(target, notes.reason) && result == kConvertDone) {
        result = kConvertFailed;
    }
    return result;
}

// ResealFileInPlace, with the check of ResealFileInPlaceChecked when
// `unsealableAt` is given.
ConvertResult ResealWithCheck(const std::string& name, long long* unsealableAt, SealNotes& notes) {
    const std::string file = ResolveTreatedPath(name);
    // The text is shifted as it is packed, straight from the file into the
    // work file: the file is only read, so a plain or shifted copy of it
    // would protect nothing. The work file is packed completely, as a file
    // made like the file, before it replaces the file in one move.
    std::string sealed;
    ConvertResult result = PackFile(file, sealed, unsealableAt, notes);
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

// The in-place procedures treat a symlinked name's target, so that the link
// stays a link, and make their work files beside it like it, so that the
// file that replaces it keeps its permissions and is never more open.
ConvertResult UnsealFileInPlace(const std::string& name, SealNotes& notes) {
    const std::string file = ResolveTreatedPath(name);
    std::string shifted;
    std::string plain;
    ConvertResult result = UnpackFile(file, shifted, notes);
    if (result == kConvertDone) {
        // The plain text is complete in its work file before it replaces the
        // file in one move, so the file is never seen half written.
        if (!UnshiftFile(shifted, file, plain, notes.reason) ||
            !MoveFileOver(plain, file, notes.reason)) {
            result = kConvertFailed;
        } else {
            plain.clear();
        }
    }
    RemoveWorkFiles(shifted, plain);
    return result;
}

ConvertResult ResealFileInPlace(const std::string& name, SealNotes& notes) {
    return ResealWithCheck(name, nullptr, notes);
}

ConvertResult ResealFileInPlaceChecked(const std::string& name, long long& unsealableAt,
                                       SealNotes& notes) {
    unsealableAt = -1;
    return ResealWithCheck(name, &unsealableAt, notes);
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
    const ConvertResult result = PackOpened(source, bitFile, &unsealableAt);
    CloseFileStream(source, ignored);
    return result;
}
