// Fuzz target: compressing any byte stream and expanding the result must give
// back the same bytes, and the codes sent must be those a plain coder with
// the same rules (a dictionary of strings by prefix code and byte, widened
// and reset at the same counts) sends for the input.
//
// The input is used as it is, up to the fuzzer's -max_len (4 KiB in
// scripts/fuzz.sh): long enough to widen the codes three times, short enough
// for thousands of runs a second. The widths beyond, and the dictionary
// reset, are reached by the codec's unit tests, which run streams long enough
// for them; a run of that length costs a few milliseconds under the
// sanitizers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "seal/bit_file.h"
#include "seal/lzw_compress.h"
#include "seal/lzw_expand.h"
#include "seal/seal_format.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/plain_lzw.h"

namespace {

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

// The codes of a code stream, read the plainest way: each code the next
// `width` bits, most significant first, the width growing by one after a
// widen code and back to the first after a reset code, up to the last whole
// code the bytes hold (the bits that pad the last byte make none).
std::vector<std::uint32_t> CodesOf(const std::vector<std::uint8_t>& stream) {
    std::vector<std::uint32_t> codes;
    std::size_t bit = 0;
    int width = kFirstCodeWidth;
    while (bit + static_cast<std::size_t>(width) <= stream.size() * 8) {
        std::uint32_t code = 0;
        for (int i = 0; i < width; ++i, ++bit) {
            code = (code << 1) | ((stream[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        codes.push_back(code);
        if (code == kWidenCode) {
            ++width;
        } else if (code == kResetCode) {
            width = kFirstCodeWidth;
        }
    }
    return codes;
}

// Compresses `original`, expands the result and stops the run unless both
// steps succeed, the codes are those of the plain coder and the same bytes
// come back.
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
    const bool compressed = IsOk(CompressSource(ReadFromInput, input, writer));
    FuzzCheck(IsOk(CloseBitFile(writer)) && compressed, "compression failed");
    std::fclose(input);

    std::vector<std::uint8_t> stream(packed, packed + packedSize);
    std::free(packed);
    FuzzCheck(
        CodesOf(stream) == PlainLzwCodes(std::string_view(
                               reinterpret_cast<const char*>(original.data()), original.size())),
        "the codes are not the plain coder's");
    BitFile* reader = TryCreate<BitFile>();
    reader->notes = &notes;
    reader->file = OpenBytes(stream);
    std::vector<std::uint8_t> expanded;
    expanded.reserve(original.size());
    const bool whole = IsOk(ExpandToSink(reader, nullptr, Collect, &expanded));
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
    return 0;
}
