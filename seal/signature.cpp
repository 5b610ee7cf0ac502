#include "seal/signature.h"

#include <cstring>

#include "platform/file_ops.h"
#include "seal/seal_format.h"

bool WriteSignature(BitFile* bitFile) {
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
    return count == kSealSignatureSize && std::memcmp(read, kSealSignature, count) == 0;
}

namespace {

// ProbeSealedFile, keeping the stream of a sealed file in `*kept`, back at
// its start, where `kept` is not null.
SealState ProbeKeeping(const std::string& path, std::FILE** kept, SealNotes& notes) {
    BitFile* bitFile = OpenBitFileForRead(path, notes);
    if (bitFile == nullptr || bitFile->file == nullptr) {
        ReleaseBitFile(bitFile);
        return kCannotOpen;
    }
    SealState state = HasSignature(bitFile) ? kSealed : kNotSealed;
    if (state == kSealed && kept != nullptr) {
        if (OkOrReason(RewindFileStream(bitFile->file), notes.reason)) {
            *kept = bitFile->file;
            bitFile->file = nullptr;
        } else {
            state = kCannotOpen;
        }
    }
    ReleaseBitFile(bitFile);
    return state;
}

// IsSealed's probe, keeping in `*kept` (where not null) the stream of `name`
// itself when it is the file probed and sealed.
SealState ProbeName(const std::string& name, std::FILE** kept, SealNotes& notes) {
    const bool named =
        name.find(".log") != std::string::npos || name.find(".ini") != std::string::npos;
    if (named) {
        return ProbeKeeping(name, kept, notes);
    }
    const SealState probed = ProbeKeeping(name + ".log", nullptr, notes);
    // Without a file under the probe's name, the answer must still be about
    // the file itself: "cannot open" would let a plain file through.
    return probed == kCannotOpen ? ProbeKeeping(name, kept, notes) : probed;
}

}  // namespace

SealState ProbeSealedFile(const std::string& path, SealNotes& notes) {
    return ProbeKeeping(path, nullptr, notes);
}

SealState IsSealed(const std::string& name, SealNotes& notes) {
    return ProbeName(name, nullptr, notes);
}

SealState ProbeKit(const std::string& name, std::FILE*& kit, SealNotes& notes) {
    kit = nullptr;
    return ProbeName(name, &kit, notes);
}
