// The steps the sealed-file procedures and the codec are built from, for the
// tests that check each step on its own. Callers use seal.h and lzw.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "seal/bit_file.h"
#include "seal/seal.h"

enum ConvertDirection : int { kPack = 0, kUnpack = 1 };

// Shifts `size` bytes from `source` into `target` (which may be the same
// buffer): TAB, LF and CR are copied unchanged, every other byte b becomes
// (b + delta) modulo 256. Sealing uses SealShift, unsealing its negative.
void ShiftText(const unsigned char* source, unsigned char* target, std::size_t size,
               std::uint8_t delta);

// Writes the signature to the bit file's underlying file, before any code.
bool WriteSignature(BitFile* bitFile);

// Reads up to 12 bytes from the bit file's underlying file, stopping after a
// LF, and answers whether they are the signature. Any read failure is a no.
bool HasSignature(BitFile* bitFile);

// Pack: compresses `sourcePath` into `targetPath` behind the signature; the
// target is not touched when the source cannot be opened.
// Unpack: expands `sourcePath` into `targetPath` (created or emptied first);
// without the signature records "Input file is incompatible for decryption."
// in `notes`. The messages and the reason of a failed file step go to `notes`.
ConvertResult ConvertFile(const std::string& sourcePath, const std::string& targetPath,
                          ConvertDirection direction, SealNotes& notes);

// The codec's decode stack: one byte per code is more than the longest
// string a valid stream can define.
inline constexpr int kDecodeStackSize = kLastCode + 1;

// Allocates the expander's dictionary, which holds the prefix code and last
// byte of every code. A failed allocation records "Error allocating
// dictionary space" in `notes`. Returns false when the dictionary is missing.
bool AllocateDictionary(SealNotes& notes);

// Frees the expander's dictionary.
void FreeDictionary();

// Starts codes anew for UnwindCode: next free code 259. (The widths and the
// widen threshold live with each compression and expansion.)
void ResetDictionary();

// Pushes the bytes of `code` onto the decode stack from `position` on, last
// byte first, and returns the position after the first byte. Returns -1,
// pushing nothing past the stack, when the string would not fit or its chain
// leaves the codes defined so far.
int UnwindCode(int position, std::uint32_t code);
