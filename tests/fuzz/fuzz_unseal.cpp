// Fuzz target: unsealing in place a file that carries the signature followed
// by arbitrary bytes. The file must end up either exactly as it was (when the
// unseal answers false) or holding exactly the text a reader of the sealed
// file sees, through a sink, in memory and from its bytes in memory (when it
// answers true), and no work file may be left beside it.
#include <cstdint>
#include <string>

#include "seal/seal.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/seal_steps.h"

namespace {

const std::string kFile = "pcilatreq.ini";

// Appends the text to the string `context`; never refuses.
bool AppendText(void* context, const unsigned char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReuseLargeBlocks();
    EnterFilesInMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SealNotes notes;
    const std::string before =
        std::string(kSealSignature, kSealSignatureSize) + std::string(InputText(data, size));
    WriteWholeFile(kFile, before);
    std::string shown;
    const Status readable = ReadSealedText(kFile, AppendText, &shown, notes);
    FuzzCheck(ReadWholeFile(kFile) == before, "reading the sealed text changed the file");
    std::string inMemory;
    const Status readInto = ReadSealedTextInto(kFile, inMemory, notes);
    FuzzCheck(SameStatus(readInto, readable), "the two reads of the sealed text disagree");
    // The checked read of a signed kit decodes the bytes it holds in memory.
    std::string fromBytes;
    FuzzCheck(SameStatus(ReadSealedBytes(before, AppendText, &fromBytes, notes), readable),
              "the read from memory and the read of the file disagree");
    FuzzCheck(fromBytes == shown, "the read from memory gives another text than the file's");
    FuzzCheck(ReadWholeFile(kFile) == before, "reading the text into memory changed the file");

    const bool unsealed = Unsealed(kFile);
    const std::string after = ReadWholeFile(kFile);
    FuzzCheck(unsealed == IsOk(readable),
              "unseal and reader disagree on whether the file can be unsealed");
    if (unsealed) {
        FuzzCheck(after == shown, "the unsealed file is not the text the sealed file holds");
        FuzzCheck(after == inMemory, "the unsealed file is not the text read into memory");
    } else {
        FuzzCheck(after == before, "a refused unseal changed the file");
    }
    FuzzCheck(HoldsOnly({kFile}), "a work file was left");
    return 0;
}
