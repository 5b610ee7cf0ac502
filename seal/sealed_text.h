// Reading the text of a sealed file without changing the file.
#pragma once

#include <string>

#include "seal/bit_file.h"
#include "seal/seal_results.h"

// Opens the sealed file `path`, checks its signature and expands its code
// stream through `sink`, each byte code written as `literals` gives it (null:
// as it is, the shifted text). kConvertDone when the whole stream went
// through `sink`; kConvertIncompatible without the signature;
// kConvertDamaged for a damaged code stream; kConvertNoMemory when the
// dictionary could not be allocated; kConvertFailed when the file cannot be
// opened or `sink` refused bytes. What it has to say goes to `notes`.
ConvertResult ExpandSealedFile(const std::string& path, const unsigned char* literals,
                               ByteSink sink, void* context, SealNotes& notes);

// Writes the plain text of the sealed file `path` through `sink` without
// changing the file: the expanded text with the shift taken off, line ends
// as stored. Results as ExpandSealedFile's.
ConvertResult ReadSealedText(const std::string& path, ByteSink sink, void* context,
                             SealNotes& notes);

// The plain text of the sealed file `path` in `text`, the file untouched:
// the very bytes UnsealFileInPlace would leave in the file on this platform
// (on Windows that is CR LF line ends and the text cut at a Ctrl-Z byte, as
// its text-mode pass gives them). Results as ReadSealedText's, with
// kConvertNoMemory also when the text does not fit in memory. `text` is
// empty unless the result is kConvertDone.
ConvertResult ReadSealedTextInto(const std::string& path, std::string& text, SealNotes& notes);
