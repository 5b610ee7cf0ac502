#include "seal/sealed_text.h"

#include "platform/file_ops.h"
#include "platform/memory.h"
#include "seal/lzw_expand.h"
#include "seal/shift.h"
#include "seal/signature.h"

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

}  // namespace

ConvertResult ExpandSealedFile(const std::string& path, const unsigned char* literals,
                               ByteSink sink, void* context, SealNotes& notes) {
    BitFile* bitFile = OpenBitFileForRead(path, notes);
    ConvertResult result = kConvertFailed;
    if (bitFile != nullptr && bitFile->file != nullptr) {
        result = HasSignature(bitFile) ? FromCodec(ExpandToSink(bitFile, literals, sink, context))
                                       : kConvertIncompatible;
    }
    ReleaseBitFile(bitFile);
    return result;
}

ConvertResult ReadSealedText(const std::string& path, ByteSink sink, void* context,
                             SealNotes& notes) {
    return ExpandSealedFile(path, UnshiftedBytes(), sink, context, notes);
}

ConvertResult ReadSealedTextInto(const std::string& path, std::string& text, SealNotes& notes) {
    text.clear();
    TextInMemory into{&text, TextModeConvertsLineEnds(), TextModePass{}, false};
    // Where line ends are converted, the shift is taken off as the in-place
    // unseal takes it off, with the line ends, in AppendToText.
    ConvertResult result = ExpandSealedFile(path, into.textMode ? nullptr : UnshiftedBytes(),
                                            AppendToText, &into, notes);
    if (into.outOfMemory) {
        result = kConvertNoMemory;
    }
    if (result != kConvertDone) {
        text.clear();
    }
    return result;
}
