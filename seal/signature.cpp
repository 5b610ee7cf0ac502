/*
 * Writes the signature and recognises it by reading from the file's current position, so both must
 * run before any code is written or read. The probes wrap that check in an open and a release and
 * give the answer as a SealState.
 */
#include "seal/signature.h"

#include <cstring>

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
    // A file starting "ab" and LF stops at count 3, so the size test fails before memcmp could
    // reach unfilled bytes.
    return count == kSealSignatureSize && std::memcmp(read, kSealSignature, count) == 0;
}

SealState ProbeSealedFile(const std::string& path, SealNotes& notes) {
    BitFile* bitFile = OpenBitFileForRead(path, notes);
    if (bitFile == nullptr || bitFile->file == nullptr) {
        ReleaseBitFile(bitFile);
        return kCannotOpen;
    }
    // An empty or unreadable file that did open counts as kNotSealed, not kCannotOpen.
    const SealState state = HasSignature(bitFile) ? kSealed : kNotSealed;
    ReleaseBitFile(bitFile);
    return state;
}

SealState IsSealed(const std::string& name, SealNotes& notes) {
    // Matches anywhere in the path and by exact case: "a.log.txt" is probed as it stands, "A.LOG"
    // first as "A.LOG.log".
    const bool named =
        name.find(".log") != std::string::npos || name.find(".ini") != std::string::npos;
    if (named) {
        return ProbeSealedFile(name, notes);
    }
    const SealState probed = ProbeSealedFile(name + ".log", notes);
    // Without a file under the probe's name, the answer must still be about
    // the file itself: "cannot open" would let a plain file through.
    return probed == kCannotOpen ? ProbeSealedFile(name, notes) : probed;
}
