// Sealed text files: the seal probe, the in-place unseal and reseal
// procedures the requirements loader relies on, and the reads latseal makes.
// The format itself is described in seal_format.h; the steps the procedures
// are built from are in seal_procedures.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "seal/seal_format.h"

enum ConvertResult : int {
    kConvertFailed = 0,        // a file could not be opened, read or written
    kConvertDone = 1,          // the target holds the complete result
    kConvertIncompatible = 2,  // unpack: the source carries no signature
    kConvertDamaged = 3,       // unpack: the code stream is damaged
};

enum SealState : int {
    kNotSealed = 0,
    kSealed = 1,
    kCannotOpen = 2,
};

// Probes `name` for the seal. The probe looks at the name itself when it
// contains ".log" or ".ini", otherwise at the name followed by ".log", and at
// the name itself when that file cannot be opened (it is missing, as a rule).
SealState IsSealed(const std::string& name);

// Probes exactly the file `path` for the seal.
SealState ProbeSealedFile(const std::string& path);

// Replaces the sealed file `name` by its plain text. Returns true when it did;
// on false the file is exactly as it was (missing, not sealed, damaged, or a
// work file could not be written or moved). No work file is left behind.
bool UnsealInPlace(const std::string& name);

// UnsealInPlace with the reason it gave up: kConvertDone when the file now
// holds its plain text, kConvertIncompatible or kConvertDamaged from the
// unpack, kConvertFailed for a file that could not be opened, written or moved.
ConvertResult UnsealFileInPlace(const std::string& name);

// Replaces the plain file `name` by its sealed form. Returns true when it did;
// on false the file is exactly as it was. No work file is left behind.
bool ResealInPlace(const std::string& name);

// Writes the plain text of the sealed file `path` through `sink` without
// changing the file. kConvertDone when the whole text went through `sink`;
// kConvertIncompatible without the signature; kConvertDamaged for a damaged
// code stream; kConvertFailed when the file cannot be opened or `sink`
// refused bytes.
using TextSink = bool (*)(void* context, const unsigned char* data, std::size_t size);
ConvertResult ReadSealedText(const std::string& path, TextSink sink, void* context);

// The first byte of `text` that would not come back unchanged after sealing
// and unsealing: a byte that is not TAB, LF or CR whose shifted value is one
// of them. Returns its offset, or -1 when every byte survives.
long FindUnsealableByte(std::string_view text);
