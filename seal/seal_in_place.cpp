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

// A ByteSink that takes the shift off the shifted text it is given, through
// ShiftThroughTextMode, and writes the plain text to `to`: the bytes a
// byte-exact write of the shifted text, read back and unshifted, would give,
// made as the text is expanded, with no shifted copy on the disk. Once the
// pass has met the end-of-file byte, nothing more is written.
struct UnshiftingSink {
    ByteStream to;
    TextModePass pass{};
};

bool WriteUnshifted(void* context, const unsigned char* data, std::size_t size) {
    auto* const sink = static_cast<UnshiftingSink*>(context);
    // Static, so that it cannot fail to be had; the procedures run one at a
    // time. The pass makes at most two bytes of each.
    static unsigned char passed[2 * kShiftBlockSize];
    while (size > 0 && !sink->pass.ended) {
        const std::size_t part = size < kShiftBlockSize ? size : kShiftBlockSize;
        const std::size_t made = ShiftThroughTextMode(sink->pass, data, part, kUnsealShift, passed);
        if (!OkOrReason(WriteStreamBytes(sink->to.file, passed, made), *sink->to.reason)) {
            return false;
        }
        data += part;
        size -= part;
    }
    return true;
}

// Resolves the treated file `file` once into `place`, where its work file is
// made and moved over it: a symlink on the way is followed only when the user
// the process runs as or root owns it, and a link at the last part stands for
// its target, which is replaced while the link stays. Returns false, `reason`
// set, when there is no such place.
bool ResolveTreatedPlace(const std::string& file, WritePlace& place, std::string& reason) {
    switch (ResolveWritePlace(file, place, reason)) {
        case kPlaceResolved:
            return true;
        case kPlaceForeignLink:
            reason = "a symlink on the way is owned by another user";
            return false;
        case kPlaceDanglingLink:
            reason = "a symlink to a file that does not exist";
            return false;
        case kPlaceUnreachable:
            break;
    }
    return false;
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

// Seals the plain file `path` into the work file of `place`, made like the
// file there. `unsealableAt` as PackOpened says. What it has to say goes to
// `notes`.
ConvertResult PackFile(const std::string& path, WritePlace& place, long long* unsealableAt,
                       SealNotes& notes) {
    // The source is opened first so that a missing source makes no work
    // file.
    std::FILE* source = OpenFileStream(path, "rb", notes.reason);
    if (source == nullptr) {
        return kConvertFailed;
    }
    BitFile* bitFile = TryCreate<BitFile>();
    if (bitFile == nullptr) {
        notes.reason = std::strerror(ENOMEM);
    } else {
        bitFile->notes = &notes;
        bitFile->file = PrepareWorkFile(place, "", "wb", notes.reason);
    }
    // The source is only read: its close loses nothing.
    if (bitFile == nullptr || bitFile->file == nullptr) {
        ReleaseBitFile(bitFile);
        CloseFileStream(source);
        return kConvertFailed;
    }
    const ConvertResult result = PackOpened(source, bitFile, unsealableAt);
    CloseFileStream(source);
    return result;
}

// Expands the sealed file `path` into the work file of `place`, made like
// the file there, as the plain text (the shift taken off as it is
// expanded). Without the signature records "Input file is incompatible for
// decryption.". What it has to say goes to `notes`.
ConvertResult UnpackFile(const std::string& path, WritePlace& place, SealNotes& notes) {
    std::FILE* target = PrepareWorkFile(place, "", "wb", notes.reason);
    if (target == nullptr) {
        return kConvertFailed;
    }
    UnshiftingSink written{{target, &notes.reason}};
    ConvertResult result = ExpandSealedFile(path, false, WriteUnshifted, &written, notes);
    if (result == kConvertIncompatible) {
        NoteSealMessage(notes, "Input file is incompatible for decryption.");
    }
    if (!OkOrReason(CloseFileStream(target), notes.reason) && result == kConvertDone) {
        result = kConvertFailed;
    }
    return result;
}

// Moves the work file of `place`, whole, over the treated file when
// `result` is kConvertDone, and lets the place go (with its work file when
// it was not moved). Returns the result: kConvertFailed when the move
// failed, `reason` set.
ConvertResult CommitTreated(ConvertResult result, WritePlace& place, std::string& reason) {
    if (result == kConvertDone && !OkOrReason(CommitWorkFile(place, true), reason)) {
        result = kConvertFailed;
    }
    ReleaseWritePlace(place);
    return result;
}

// ResealFileInPlace, with the check of ResealFileInPlaceChecked when
// `unsealableAt` is given.
ConvertResult ResealWithCheck(const std::string& name, long long* unsealableAt, SealNotes& notes) {
    // The text is shifted as it is packed, straight from the file into the
    // work file: the file is only read, so a plain or shifted copy of it
    // would protect nothing. The work file is packed completely, as a file
    // made like the file, before it replaces the file in one move.
    WritePlace place;
    if (!ResolveTreatedPlace(name, place, notes.reason)) {
        return kConvertFailed;
    }
    const ConvertResult result = PackFile(place.target, place, unsealableAt, notes);
    return CommitTreated(result, place, notes.reason);
}

}  // namespace

// The in-place procedures treat a symlinked name's target, so that the link
// stays a link, and make their work files in its directory like it, so that
// the file that replaces it keeps its permissions and is never more open.
// The place is resolved once: the file read is the one the walk reached,
// and the work file is made and moved in the directory it held.
ConvertResult UnsealFileInPlace(const std::string& name, SealNotes& notes) {
    WritePlace place;
    if (!ResolveTreatedPlace(name, place, notes.reason)) {
        return kConvertFailed;
    }
    // The plain text is complete in its work file before it replaces the
    // file in one move, so the file is never seen half written.
    const ConvertResult result = UnpackFile(place.target, place, notes);
    return CommitTreated(result, place, notes.reason);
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
    if (bitFile == nullptr) {
        CloseFileStream(target);
        CloseFileStream(source);
        return source == nullptr ? kConvertFailed : kConvertNoMemory;
    }
    bitFile->notes = &notes;
    bitFile->file = target;
    const ConvertResult result = PackOpened(source, bitFile, &unsealableAt);
    CloseFileStream(source);
    return result;
}
