// Fuzz target: the expander on arbitrary code streams. Whatever the bits, the
// expansion must stop without reading or writing outside its tables (the
// sanitizers watch that) and must never answer "done" for a stream that ran
// out before its end-of-data code.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/memory.h"
#include "seal/bit_file.h"
#include "seal/lzw_expand.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Takes the expanded bytes and drops them: the bytes themselves are checked
// by the round-trip target, here only the expander's own conduct counts.
bool Discard(void*, const unsigned char*, std::size_t) {
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReuseLargeBlocks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The stream is read from memory, so a run costs no disk access. The
    // record is made the way the open functions make it.
    std::vector<std::uint8_t> stream(data, data + size);
    SealNotes notes;
    BitFile* bitFile = TryCreate<BitFile>();
    bitFile->notes = &notes;
    bitFile->file = fmemopen(stream.empty() ? nullptr : stream.data(), stream.size(), "rb");
    if (bitFile->file == nullptr) {
        // An empty memory stream cannot be made everywhere; an empty file can.
        bitFile->file = std::tmpfile();
    }
    FuzzCheck(bitFile->file != nullptr, "cannot open the code stream");
    const bool expanded = IsOk(ExpandToSink(bitFile, nullptr, Discard, nullptr));
    FuzzCheck(!(expanded && bitFile->readPastEnd),
              "a stream that ran out before its end-of-data code was expanded as whole");
    ReleaseBitFile(bitFile);
    return 0;
}
