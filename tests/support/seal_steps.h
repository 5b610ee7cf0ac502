// The steps of the sealed-file code as tests use them: the in-place
// procedures as done or not, whatever the notes say, and the codec over
// plain streams.
#pragma once

#include <cstdio>
#include <string>

#include "seal/bit_file.h"
#include "seal/lzw_compress.h"
#include "seal/seal_in_place.h"
#include "seal/signature.h"

// Whether UnsealFileInPlace replaced `name` by its plain text.
inline bool Unsealed(const std::string& name) {
    SealNotes notes;
    return IsOk(UnsealFileInPlace(name, notes));
}

// Whether ResealFileInPlace replaced `name` by its sealed form.
inline bool Resealed(const std::string& name) {
    SealNotes notes;
    return IsOk(ResealFileInPlace(name, notes));
}

// Whether two steps came to the same: the same code and the same reason.
inline bool SameStatus(const Status& one, const Status& other) {
    return one.code == other.code && one.reason == other.reason;
}

// A ByteSource over the stream `context`, a std::FILE* opened for reading.
inline long ReadFromStream(void* context, unsigned char* data, std::size_t capacity) {
    auto* const stream = static_cast<std::FILE*>(context);
    const std::size_t got = std::fread(data, 1, capacity, stream);
    return got == 0 && std::ferror(stream) != 0 ? -1 : static_cast<long>(got);
}

// A ByteSink into the stream `context`, a std::FILE* opened for writing.
inline bool WriteToStream(void* context, const unsigned char* data, std::size_t size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(context)) == size;
}

// Packs the bytes of the file `from`, as they are, into `to` behind the
// signature: a sealed file whose code stream holds exactly these bytes, as
// one sealed on another platform may, in the format before the trailer (no
// trailer follows the codes), as every kit made before it is.
// kStatusFailed when a file cannot be opened, else the codec's result.
inline Status PackBytesAsTheyAre(const std::string& from, const std::string& to, SealNotes& notes) {
    std::FILE* source = std::fopen(from.c_str(), "rb");
    if (source == nullptr) {
        return StatusOf(kStatusFailed, "cannot open " + from);
    }
    BitFile* bitFile = nullptr;
    Status result = OpenBitFileForWrite(to, notes, bitFile);
    if (IsOk(result)) {
        result = WriteSignature(bitFile);
        if (IsOk(result)) {
            result = CompressSource(ReadFromStream, source, bitFile);
        }
        const Status closed = CloseBitFile(bitFile);
        if (IsOk(result)) {
            result = closed;
        }
    }
    std::fclose(source);
    return result;
}
