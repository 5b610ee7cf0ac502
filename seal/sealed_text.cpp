#include "seal/sealed_text.h"

#include "platform/file_ops.h"
#include "platform/memory.h"
#include "seal/crc32c.h"
#include "seal/lzw_expand.h"
#include "seal/shift.h"
#include "seal/signature.h"
#include "seal/trailer.h"

namespace {

// The plain text of a sealed file as it builds up in memory. Where the
// platform's text mode converts line ends, the in-place unseal takes the
// shift off the shifted text through ShiftThroughTextMode; the same is done
// here, so both give the same bytes.
struct TextInMemory {
    std::string* text;
    bool textMode;  // the platform converts line ends
    TextModePass pass;
    bool outOfMemory;  // the text could not grow
};

bool AppendToText(void* context, const unsigned char* data, std::size_t size) {
    auto* into = static_cast<TextInMemory*>(context);
    // The text-mode pass makes at most two bytes of each.
    const std::size_t most = into->textMode ? 2 * size : size;
    if (!MakeRoomInText(*into->text, most)) {
        into->outOfMemory = true;
        return false;
    }
    if (!into->textMode) {
        into->text->append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    std::string& text = *into->text;
    const std::size_t before = text.size();
    text.resize(before + most);  // within the room made: cannot fail
    auto* const to = reinterpret_cast<unsigned char*>(text.data()) + before;
    const std::size_t made = ShiftThroughTextMode(into->pass, data, size, kUnsealShift, to);
    text.resize(before + made);
    return true;
}

// A sink that sums the plain text on its way to the caller's sink.
struct SummingSink {
    ByteSink sink;
    void* context;
    const unsigned char* plainOf;  // null: the bytes are the plain text already
    std::uint32_t crc = 0;
    bool anyByte = false;  // the text is not empty
};

bool SumAndPass(void* context, const unsigned char* data, std::size_t size) {
    auto* const summing = static_cast<SummingSink*>(context);
    summing->anyByte = summing->anyByte || size > 0;
    summing->crc = summing->plainOf == nullptr
                       ? ExtendCrc32c(summing->crc, data, size)
                       : ExtendCrc32cMapped(summing->crc, data, size, summing->plainOf);
    return summing->sink(summing->context, data, size);
}

// What the bytes after the whole code stream of `bitFile`, whose plain text
// went through `summing`, make of the file: done without a trailer or with
// one that matches, damaged otherwise, failed when they could not be read.
Status CheckTrailer(BitFile* bitFile, const SummingSink& summing) {
    std::uint32_t stored = 0;
    const TrailerState trailer = ReadTrailer(bitFile, !summing.anyByte, stored);
    if (bitFile->file != nullptr && StreamHasError(bitFile->file)) {
        return FailedStep(bitFile->reason);
    }
    if (trailer == kTrailerWrong) {
        NoteSealMessage(*bitFile->notes, kTrailerWrongMessage);
        return StatusOf(kStatusDamaged, kTrailerWrongMessage);
    }
    if (trailer == kTrailerFound && stored != summing.crc) {
        NoteSealMessage(*bitFile->notes, kChecksumMismatchMessage);
        return StatusOf(kStatusDamaged, kChecksumMismatchMessage);
    }
    return OkStatus();
}

// ExpandSealedFile on a bit file opened for reading, which it releases.
Status ExpandOpened(BitFile* bitFile, bool unshift, ByteSink sink, void* context) {
    // Without the signature, the reason is the failed read that kept it
    // from being seen, when one did.
    Status result = StatusOf(kStatusNotSealed, kNotSealedReason);
    if (!HasSignature(bitFile)) {
        if (!bitFile->reason.empty()) {
            result.reason = bitFile->reason;
        }
    } else {
        SummingSink summing{sink, context, unshift ? nullptr : UnshiftedBytes()};
        result = ExpandToSink(bitFile, unshift ? UnshiftedBytes() : nullptr, SumAndPass, &summing);
        if (IsOk(result)) {
            result = CheckTrailer(bitFile, summing);
        }
    }
    ReleaseBitFile(bitFile);
    return result;
}

}  // namespace

Status ExpandSealedFile(const std::string& path, bool unshift, ByteSink sink, void* context,
                        SealNotes& notes) {
    BitFile* bitFile = nullptr;
    Status opened = OpenBitFileForRead(path, notes, bitFile);
    if (!IsOk(opened)) {
        // A record that cannot be had is a file that cannot be opened.
        return FailedStep(std::move(opened.reason));
    }
    return ExpandOpened(bitFile, unshift, sink, context);
}

Status ReadSealedBytes(std::string_view bytes, ByteSink sink, void* context, SealNotes& notes) {
    BitFile* bitFile = nullptr;
    Status opened = OpenBitFileOverBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         bytes.size(), notes, bitFile);
    if (!IsOk(opened)) {
        return opened;
    }
    return ExpandOpened(bitFile, true, sink, context);
}

Status ReadSealedText(const std::string& path, ByteSink sink, void* context, SealNotes& notes) {
    return ExpandSealedFile(path, true, sink, context, notes);
}

Status ExpandSealedStream(std::FILE* file, bool unshift, ByteSink sink, void* context,
                          SealNotes& notes) {
    BitFile* bitFile = nullptr;
    Status opened = OpenBitFileOnStream(file, notes, bitFile);
    // As a failed open of the file by name.
    if (!IsOk(opened)) {
        return FailedStep(std::move(opened.reason));
    }
    return ExpandOpened(bitFile, unshift, sink, context);
}

Status ReadSealedStream(std::FILE* file, ByteSink sink, void* context, SealNotes& notes) {
    return ExpandSealedStream(file, true, sink, context, notes);
}

Status ReadSealedTextInto(const std::string& path, std::string& text, SealNotes& notes) {
    text.clear();
    TextInMemory into{&text, TextModeConvertsLineEnds(), TextModePass{}, false};
    // Where line ends are converted, the shift is taken off as the in-place
    // unseal takes it off, with the line ends, in AppendToText.
    Status result = ExpandSealedFile(path, !into.textMode, AppendToText, &into, notes);
    if (into.outOfMemory) {
        result = StatusOf(kStatusNoMemory, kNoMemoryReason);
    }
    if (!IsOk(result)) {
        text.clear();
    }
    return result;
}
