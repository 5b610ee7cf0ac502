#include "seal/signature.h"

#include <cstring>

#include "platform/file_ops.h"
#include "seal/seal_format.h"
#include "seal/seal_results.h"

Status WriteSignature(BitFile* bitFile) {
    return WriteRawBytes(bitFile, kSealSignature, kSealSignatureSize);
}

bool HasSignature(BitFile* bitFile) {
    char read[kSealSignatureSize];
    std::size_t count = 0;
    while (count < kSealSignatureSize) {
        const int byte = ReadRawByte(bitFile);
        if (byte < 0) {
            return false;
        }
        read[count++] = static_cast<char>(byte);
        if (byte == '\n') {
            break;
        }
    }
    // A file starting "ab" and LF stops at count 3, so the size test fails before memcmp could
    // reach unfilled bytes.
    return count == kSealSignatureSize && std::memcmp(read, kSealSignature, count) == 0;
}

namespace {

// The answer of a probe that found no signature.
Status NotSealed() {
    return StatusOf(kStatusNotSealed, kNotSealedReason);
}

// ProbeSealedFile, keeping the stream of a sealed file in `*kept`, back at
// its start, where `kept` is not null.
Status ProbeKeeping(const std::string& path, std::FILE** kept) {
    // Nothing the probe reads says anything: it reads whole bytes alone.
    SealNotes unsaid;
    BitFile* bitFile = nullptr;
    Status probed = OpenBitFileForRead(path, unsaid, bitFile);
    if (!IsOk(probed)) {
        // A record that cannot be had is a file that cannot be opened.
        return FailedStep(std::move(probed.reason));
    }
    if (!HasSignature(bitFile)) {
        probed = NotSealed();
    } else if (kept != nullptr) {
        probed = RewindFileStream(bitFile->file);
        if (IsOk(probed)) {
            *kept = bitFile->file;
            bitFile->file = nullptr;
        }
    }
    ReleaseBitFile(bitFile);
    return probed;
}

// IsSealed's probe, keeping in `*kept` (where not null) the stream of `name`
// itself when it is the file probed and sealed.
Status ProbeName(const std::string& name, std::FILE** kept) {
    const bool named =
        name.find(".log") != std::string::npos || name.find(".ini") != std::string::npos;
    if (named) {
        return ProbeKeeping(name, kept);
    }
    Status probed = ProbeKeeping(name + ".log", nullptr);
    // Without a file under the probe's name, the answer must still be about
    // the file itself: "cannot open" would let a plain file through.
    return probed.code == kStatusFailed ? ProbeKeeping(name, kept) : probed;
}

}  // namespace

Status ProbeSealedFile(const std::string& path) {
    return ProbeKeeping(path, nullptr);
}

Status IsSealed(const std::string& name) {
    return ProbeName(name, nullptr);
}

Status ProbeKit(const std::string& name, std::FILE*& kit) {
    kit = nullptr;
    return ProbeName(name, &kit);
}
