// Fuzz target: compressing any byte stream and expanding the result must give
// back the same bytes.
//
// The input is used as it is. An input of at least 4 bytes whose first byte is
// 'S' is also stretched to a long stream, so that the widen and reset codes
// are reached with data of the fuzzer's choosing:
//
//   byte 0     'S'
//   byte 1, 2  length of the stretched stream in bytes (big endian), up to 64 KiB,
//              enough for a dictionary reset when the noise is strong
//   byte 3     noise mask: the bits of each byte the pseudo-random noise may flip
//   bytes 4..  the pattern, repeated through the stream (a single 0 byte when absent)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "seal/bit_file.h"
#include "seal/lzw_compress.h"
#include "seal/lzw_expand.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The long stream an 'S' input describes (see the top of this file).
std::vector<std::uint8_t> Stretch(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = (static_cast<std::size_t>(data[1]) << 8) | data[2];
    const std::uint8_t mask = data[3];
    const std::uint8_t* pattern = data + 4;
    const std::size_t patternSize = size - 4;
    std::vector<std::uint8_t> stretched(length);
    std::uint32_t noise = 0x9E3779B9u ^ (static_cast<std::uint32_t>(length) << 8) ^ mask;
    for (std::size_t i = 0; i < length; ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const std::uint8_t byte = patternSize == 0 ? 0 : pattern[i % patternSize];
        stretched[i] = static_cast<std::uint8_t>(byte ^ (noise & mask));
    }
    return stretched;
}

// A memory stream opened for reading over `bytes`, or a temporary file holding
// them where an empty memory stream cannot be made.
std::FILE* OpenBytes(std::vector<std::uint8_t>& bytes) {
    std::FILE* file = fmemopen(bytes.empty() ? nullptr : bytes.data(), bytes.size(), "rb");
    if (file == nullptr && bytes.empty()) {
        file = std::tmpfile();
    }
    FuzzCheck(file != nullptr, "cannot open a memory stream");
    return file;
}

// A ByteSource over the stream `context`.
long ReadFromInput(void* context, unsigned char* data, std::size_t capacity) {
    auto* const input = static_cast<std::FILE*>(context);
    const std::size_t got = std::fread(data, 1, capacity, input);
    return got == 0 && std::ferror(input) != 0 ? -1 : static_cast<long>(got);
}

// Appends expanded bytes to the vector `context`; never refuses.
bool Collect(void* context, const unsigned char* data, std::size_t size) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(context);
    bytes->insert(bytes->end(), data, data + size);
    return true;
}

// Compresses `original`, expands the result and stops the run unless both
// steps succeed and the same bytes come back.
void RoundTrip(std::vector<std::uint8_t> original) {
    // Compress into a growing memory stream, then expand from its bytes.
    char* packed = nullptr;
    std::size_t packedSize = 0;
    std::FILE* input = OpenBytes(original);
    SealNotes notes;
    BitFile* writer = TryCreate<BitFile>();
    writer->notes = &notes;
    writer->file = open_memstream(&packed, &packedSize);
    FuzzCheck(writer->file != nullptr, "cannot open a memory stream for writing");
    const bool compressed = CompressSource(ReadFromInput, input, writer) == kCodecDone;
    FuzzCheck(CloseBitFile(writer) && compressed, "compression failed");
    std::fclose(input);

    std::vector<std::uint8_t> stream(packed, packed + packedSize);
    std::free(packed);
    BitFile* reader = TryCreate<BitFile>();
    reader->notes = &notes;
    reader->file = OpenBytes(stream);
    std::vector<std::uint8_t> expanded;
    expanded.reserve(original.size());
    const bool whole = ExpandToSink(reader, nullptr, Collect, &expanded) == kCodecDone;
    ReleaseBitFile(reader);
    FuzzCheck(whole, "the expander refused what the compressor wrote");
    FuzzCheck(expanded == original, "the bytes did not come back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReuseLargeBlocks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RoundTrip(std::vector<std::uint8_t>(data, data + size));
    if (size >= 4 && data[0] == 'S') {
        RoundTrip(Stretch(data, size));
    }
    return 0;
}
