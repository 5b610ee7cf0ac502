// Sealed text files: the seal probe, pack and unpack, the byte shift and the
// in-place unseal and reseal procedures the requirements loader relies on.
// The format itself is described in seal_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "seal/bit_file.h"
#include "seal/seal_format.h"

enum ConvertDirection : int { kPack = 0, kUnpack = 1 };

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

struct WorkNames {
    std::string plain;  // the file treated
    std::string tmp;    // the name followed by ".tmp"
    std::string xxx;    // the name followed by ".xxx"
};

// Shifts `size` bytes from `source` into `target` (which may be the same
// buffer): TAB, LF and CR are copied unchanged, every other byte b becomes
// (b + delta) modulo 256. Sealing uses SealShift, unsealing its negative.
void ShiftText(const unsigned char* source, unsigned char* target, std::size_t size,
               std::uint8_t delta);

// The work names beside `name`.
WorkNames MakeWorkNames(const std::string& name);

// Writes the signature to the bit file's underlying file, before any code.
bool WriteSignature(BitFile* bitFile);

// Reads up to 12 bytes from the bit file's underlying file, stopping after a
// LF, and answers whether they are the signature. Any read failure is a no.
bool HasSignature(BitFile* bitFile);

// Pack: compresses `sourcePath` into `targetPath` behind the signature; the
// target is not touched when the source cannot be opened.
// Unpack: expands `sourcePath` into `targetPath` (created or emptied first).
ConvertResult ConvertFile(const std::string& sourcePath, const std::string& targetPath,
                          ConvertDirection direction);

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
// changing the file. Results as ConvertFile's unpack.
using TextSink = bool (*)(void* context, const unsigned char* data, std::size_t size);
ConvertResult ReadSealedText(const std::string& path, TextSink sink, void* context);

// The first byte of `text` that would not come back unchanged after sealing
// and unsealing: a byte that is not TAB, LF or CR whose shifted value is one
// of them. Returns its offset, or -1 when every byte survives.
long FindUnsealableByte(std::string_view text);
