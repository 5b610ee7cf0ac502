// Sealed text files: the seal probe, the in-place unseal and reseal
// procedures the requirements loader relies on, and the reads latseal makes.
// The format itself is described in seal_format.h; the steps the procedures
// are built from are in seal_procedures.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "seal/bit_file.h"
#include "seal/seal_format.h"

// Every operation below that takes a `notes` records in it what it has to say
// beside its result (see SealNotes): the reason of a failed file step, and
// the messages of the codec in the order met ("Input file is damaged and
// cannot be decrypted.", "Input file is incompatible for decryption.",
// "Error allocating dictionary space", "Fatal error in InputBit!\n" and the
// like). None of them sends anything anywhere.

enum ConvertResult : int {
    kConvertFailed = 0,         // a file could not be opened, read or written
    kConvertDone = 1,           // the target holds the complete result
    kConvertIncompatible = 2,   // unpack: the source carries no signature
    kConvertDamaged = 3,        // unpack: the code stream is damaged
    kConvertNoMemory = 4,       // the dictionary (or a text in memory) could not be allocated
    kConvertAlreadySealed = 5,  // seal: the text read carries the signature already
};

enum SealState : int {
    kNotSealed = 0,
    kSealed = 1,
    kCannotOpen = 2,
};

// Probes `name` for the seal. The probe looks at the name itself when it
// contains ".log" or ".ini", otherwise at the name followed by ".log", and at
// the name itself when that file cannot be opened (it is missing, as a rule).
// kCannotOpen with the reason of the last open in `notes`.
SealState IsSealed(const std::string& name, SealNotes& notes);

// Probes exactly the file `path` for the seal; kCannotOpen with the reason in
// `notes`.
SealState ProbeSealedFile(const std::string& path, SealNotes& notes);

// Replaces the sealed file `name` by its plain text. Returns true when it did;
// on false the file is exactly as it was (missing, not sealed, damaged, or a
// work file could not be written or moved). No work file is left behind.
// For callers that need to know only whether it did: what UnsealFileInPlace
// would record is dropped.
bool UnsealInPlace(const std::string& name);

// UnsealInPlace with the reason it gave up: kConvertDone when the file now
// holds its plain text, kConvertIncompatible or kConvertDamaged from the
// unpack, kConvertNoMemory when the dictionary could not be allocated,
// kConvertFailed for a file that could not be opened, written or moved.
ConvertResult UnsealFileInPlace(const std::string& name, SealNotes& notes);

// Replaces the plain file `name` by its sealed form. Returns true when it did;
// on false the file is exactly as it was. No work file is left behind. What
// ResealFileInPlace would record is dropped.
bool ResealInPlace(const std::string& name);

// ResealInPlace with the reason it gave up: kConvertDone when the file now
// holds its sealed form, kConvertNoMemory when the dictionary could not be
// allocated, kConvertFailed for a file that could not be read, written or
// moved.
ConvertResult ResealFileInPlace(const std::string& name, SealNotes& notes);

// ResealFileInPlace for a text that must come back unchanged after sealing
// and unsealing: the bytes FindUnsealableByte names are looked for as the
// text is packed, with no pass of their own. A text holding one is not
// sealed: the file stays as it was, the result is kConvertFailed and
// `unsealableAt` is that byte's offset in the file. Otherwise `unsealableAt`
// is -1 and the results are ResealFileInPlace's.
ConvertResult ResealFileInPlaceChecked(const std::string& name, long long& unsealableAt,
                                       SealNotes& notes);

// Seals the plain file `sourcePath` into `target`, a stream the caller made
// for byte-exact writing (a work file of its own), which is closed when this
// returns: the very bytes ResealFileInPlaceChecked would leave in the file,
// which is only read, with the same refusal of a byte that would not come
// back unchanged (`unsealableAt`). kConvertDone when `target` holds the whole
// sealed form and was closed; kConvertNoMemory when the codec's records
// could not be allocated; kConvertFailed when the source could not be read or
// `target` not written. Nothing but `target` is made or written, so a run
// ended half way leaves only the caller's work file.
ConvertResult SealFileToStream(const std::string& sourcePath, std::FILE* target,
                               long long& unsealableAt, SealNotes& notes);

// Writes the plain text of the sealed file `path` through `sink` without
// changing the file. kConvertDone when the whole text went through `sink`;
// kConvertIncompatible without the signature; kConvertDamaged for a damaged
// code stream; kConvertNoMemory when the dictionary could not be allocated;
// kConvertFailed when the file cannot be opened or `sink` refused bytes. The
// bytes are the expanded text with the shift taken off, line ends as stored.
using TextSink = bool (*)(void* context, const unsigned char* data, std::size_t size);
ConvertResult ReadSealedText(const std::string& path, TextSink sink, void* context,
                             SealNotes& notes);

// The plain text of the sealed file `path` in `text`, the file untouched:
// the very bytes UnsealInPlace would leave in the file on this platform (on
// Windows that is CR LF line ends and the text cut at a Ctrl-Z byte, as the
// text-mode passes of the in-place unseal give them). Results as
// ReadSealedText's, with kConvertNoMemory also when the text does not fit in
// memory. `text` is empty unless the result is kConvertDone.
ConvertResult ReadSealedTextInto(const std::string& path, std::string& text, SealNotes& notes);

// The first byte of `text` that would not come back unchanged after sealing
// and unsealing on one of the platforms: a byte that is not TAB, LF or CR
// whose shifted value is one of them, or one that is or shifts to Ctrl-Z
// (0x1A), which ends Windows' text-mode input. The same bytes on every
// platform (with the default shift 0x0C, 0x10, 0x1A and 0x1D), since a kit is
// sealed on one and judged on another. Returns its offset, or -1 when every
// byte survives.
long FindUnsealableByte(std::string_view text);
