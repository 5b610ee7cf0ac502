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
    std::size_t got = 0;
    const Status readStep = ReadStreamBytes(stream->file, data, capacity, got);
    if (!IsOk(readStep)) {
        *stream->reason = readStep.reason;
    }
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

// `result` of an operation after a later step of it, which failed when
// `failed`, with `reason`: a failure where all was well so far, and where
// the operation had failed already, the reason of this step, the last one
// met, when it gave one.
void FollowStep(Status& result, bool failed, std::string reason) {
    if (!failed) {
        return;
    }
    if (IsOk(result)) {
        result = FailedStep(std::move(reason));
    } else if (result.code == kStatusFailed && !reason.empty()) {
        result.reason = std::move(reason);
    }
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
Status PackOpened(std::FILE* source, BitFile* bitFile, long long* unsealableAt) {
    Status result = WriteSignature(bitFile);
    if (IsOk(result)) {
        ByteStream read{source, &bitFile->reason};
        SealingSource sealing{read, TextModeConvertsLineEnds(), unsealableAt != nullptr};
        result = CompressSource(ReadShiftedText, &sealing, bitFile);
        if (IsOk(result)) {
            // A trailer that cannot be written fails the close below.
            WriteTrailer(bitFile, sealing.plainCrc);
        }
        if (unsealableAt != nullptr) {
            *unsealableAt = sealing.unsealableAt;
        }
        if (sealing.alreadySealed) {
            result = StatusOf(kStatusAlreadySealed, kAlreadySealedReason);
        }
    }
    Status closed = CloseBitFile(bitFile);
    FollowStep(result, !IsOk(closed), std::move(closed.reason));
    return result;
}

// The file `place` reached, opened for reading: refused, with no stream
// left open, when the file now at its name is another (a link on the way
// turned since the place was resolved), so that the file read is always
// the one judged and replaced. Null, `reason` set, when it cannot be had.
std::FILE* OpenPlacedFile(const WritePlace& place, std::string& reason) {
    std::FILE* file = OpenFileStream(place.target, "rb", reason);
    if (file != nullptr && !IsSameIdentity(StreamIdentity(file), PlaceIdentity(place))) {
        // Another file is only read and given up on: its close loses nothing.
        IgnoreStatus(CloseFileStream(file));
        reason = kChangedWhileTreated;
        return nullptr;
    }
    return file;
}

// Seals the plain file `place` reached into the work file of `place`, made like the
// file there. `unsealableAt` as PackOpened says. The messages met go to
// `notes`.
Status PackFile(WritePlace& place, long long* unsealableAt, SealNotes& notes) {
    // The source is opened first so that a missing source makes no work
    // file.
    std::string reason;
    std::FILE* source = OpenPlacedFile(place, reason);
    if (source == nullptr) {
        return FailedStep(reason);
    }
    BitFile* bitFile = TryCreate<BitFile>();
    if (bitFile == nullptr) {
        reason = std::strerror(ENOMEM);
    } else {
        bitFile->notes = &notes;
        const Status prepared = PrepareWorkFile(place, "", "wb", bitFile->file);
        if (!IsOk(prepared)) {
            reason = prepared.reason;
        }
    }
    // The source is only read: its close loses nothing.
    if (bitFile == nullptr || bitFile->file == nullptr) {
        ReleaseBitFile(bitFile);
        IgnoreStatus(CloseFileStream(source));
        return FailedStep(reason);
    }
    Status result = PackOpened(source, bitFile, unsealableAt);
    IgnoreStatus(CloseFileStream(source));  // only read
    return result;
}

// Expands the sealed file `place` reached into the work file of `place`, made like
// the file there, as the plain text (the shift taken off as it is
// expanded). Without the signature records "Input file is incompatible for
// decryption.". The messages met go to `notes`.
Status UnpackFile(WritePlace& place, SealNotes& notes) {
    std::string reason;
    std::FILE* source = OpenPlacedFile(place, reason);
    if (source == nullptr) {
        return FailedStep(reason);
    }
    std::FILE* target = nullptr;
    if (!OkOrReason(PrepareWorkFile(place, "", "wb", target), reason)) {
        // The source is only read: its close loses nothing.
        IgnoreStatus(CloseFileStream(source));
        return FailedStep(reason);
    }
    UnshiftingSink written{{target, &reason}};
    Status result = ExpandSealedStream(source, false, WriteUnshifted, &written, notes);
    // A write that failed stopped the expansion: its reason is the last.
    FollowStep(result, !reason.empty(), reason);
    if (result.code == kStatusNotSealed) {
        NoteSealMessage(notes, "Input file is incompatible for decryption.");
    }
    Status closed = CloseFileStream(target);
    FollowStep(result, !IsOk(closed), std::move(closed.reason));
    return result;
}

// Moves the work file of `place`, whole, over the treated file when
// `result` is kStatusOk, and lets the place go (with its work file when it
// was not moved). Returns the result: kStatusFailed, with why, when the
// move failed.
Status CommitTreated(Status result, WritePlace& place) {
    if (IsOk(result)) {
        result = CommitWorkFile(place, true);
    }
    ReleaseWritePlace(place);
    return result;
}

// ResealFileInPlace, with the check of ResealFileInPlaceChecked when
// `unsealableAt` is given.
Status ResealWithCheck(const std::string& name, long long* unsealableAt, SealNotes& notes) {
    // The text is shifted as it is packed, straight from the file into the
    // work file: the file is only read, so a plain or shifted copy of it
    // would protect nothing. The work file is packed completely, as a file
    // made like the file, before it replaces the file in one move.
    WritePlace place;
    Status resolved = ResolveTreatedPlace(name, place);
    if (!IsOk(resolved)) {
        return resolved;
    }
    return CommitTreated(PackFile(place, unsealableAt, notes), place);
}

}  // namespace

// The in-place procedures treat a symlinked name's target, so that the link
// stays a link, and make their work files in its directory like it, so that
// the file that replaces it keeps its permissions and is never more open.
// The place is resolved once: the file read is the one the walk reached,
// and the work file is made and moved in the directory it held.
Status UnsealFileInPlace(const std::string& name, SealNotes& notes) {
    WritePlace place;
    Status resolved = ResolveTreatedPlace(name, place);
    if (!IsOk(resolved)) {
        return resolved;
    }
    // The plain text is complete in its work file before it replaces the
    // file in one move, so the file is never seen half written.
    return CommitTreated(UnpackFile(place, notes), place);
}

Status ResolveTreatedPlace(const std::string& file, WritePlace& place) {
    std::string reason;
    switch (ResolveWritePlace(file, place, reason)) {
        case kPlaceResolved:
            return OkStatus();
        case kPlaceForeignLink:
            return FailedStep("a symlink on the way is owned by another user");
        case kPlaceDanglingLink:
            return FailedStep("a symlink to a file that does not exist");
        case kPlaceUnreachable:
            break;
    }
    return FailedStep(reason);
}

Status UnsealPlaceInPlace(WritePlace& place, SealNotes& notes) {
    return CommitTreated(UnpackFile(place, notes), place);
}

Status ResealPlaceInPlaceChecked(WritePlace& place, long long& unsealableAt, SealNotes& notes) {
    unsealableAt = -1;
    return CommitTreated(PackFile(place, &unsealableAt, notes), place);
}

Status ResealFileInPlace(const std::string& name, SealNotes& notes) {
    return ResealWithCheck(name, nullptr, notes);
}

Status ResealFileInPlaceChecked(const std::string& name, long long& unsealableAt,
                                SealNotes& notes) {
    unsealableAt = -1;
    return ResealWithCheck(name, &unsealableAt, notes);
}

Status SealFileToStream(const std::string& sourcePath, std::FILE* target, long long& unsealableAt,
                        SealNotes& notes) {
    unsealableAt = -1;
    std::string reason;
    std::FILE* source = OpenFileStream(sourcePath, "rb", reason);
    BitFile* bitFile = source != nullptr ? TryCreate<BitFile>() : nullptr;
    // The source is only read, and the target given up on: their closes
    // lose nothing more.
    if (bitFile == nullptr) {
        IgnoreStatus(CloseFileStream(target));
        IgnoreStatus(CloseFileStream(source));
        return source == nullptr ? FailedStep(reason) : StatusOf(kStatusNoMemory, kNoMemoryReason);
    }
    bitFile->notes = &notes;
    bitFile->file = target;
    Status result = PackOpened(source, bitFile, &unsealableAt);
    IgnoreStatus(CloseFileStream(source));  // only read
    return result;
}
