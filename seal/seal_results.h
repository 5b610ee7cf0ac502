// The results and byte callbacks the units of the sealed-file code share.
#pragma once

#include <cstddef>

// What the codec records when its dictionary cannot be allocated.
inline constexpr char kNoDictionaryMessage[] = "Error allocating dictionary space";

// What a reader of a sealed file records when its code stream is whole but
// the trailer behind it does not match the text, or the bytes behind it are
// no trailer at all.
inline constexpr char kChecksumMismatchMessage[] =
    "Input file is damaged: its text does not match the checksum it carries.";
inline constexpr char kTrailerWrongMessage[] =
    "Input file is damaged: the bytes after its code stream are not a checksum trailer.";

// How a compression or an expansion ended.
enum CodecResult : int {
    kCodecFailed = 0,    // the input could not be read or the output written
    kCodecDone = 1,      // the whole stream went through
    kCodecDamaged = 2,   // expansion: the code stream is damaged (see ExpandToSink)
    kCodecNoMemory = 3,  // the dictionary could not be allocated
};

// How an operation on a sealed or plain file ended.
enum ConvertResult : int {
    kConvertFailed = 0,         // a file could not be opened, read or written
    kConvertDone = 1,           // the target holds the complete result
    kConvertIncompatible = 2,   // unpack: the source carries no signature
    kConvertDamaged = 3,        // unpack: the code stream or its trailer is damaged
    kConvertNoMemory = 4,       // the dictionary (or a text in memory) could not be allocated
    kConvertAlreadySealed = 5,  // seal: the text read carries the signature already
};

// The codec's verdict as the file operations give it.
inline ConvertResult FromCodec(CodecResult result) {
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

// Hands the compressor its input: fills `data` with up to `capacity` bytes
// and returns how many, 0 at the end of the input, -1 when it cannot be read.
using ByteSource = long (*)(void* context, unsigned char* data, std::size_t capacity);

// Receives bytes (expanded or plain text); returns false to stop the
// operation that hands them on (a failed write).
using ByteSink = bool (*)(void* context, const unsigned char* data, std::size_t size);
