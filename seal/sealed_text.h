// Reading the text of a sealed file without changing the file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "seal/bit_file.h"
#include "seal/seal_results.h"

// Opens the sealed file `path`, checks its signature, expands its code
// stream through `sink` (the plain text when `unshift`, else the shifted
// text) and checks the trailer behind it against the plain text, when there
// is one. kStatusOk when the whole stream went through `sink` and matched
// its trailer or had none; kStatusNotSealed without the signature;
// kStatusDamaged for a damaged code stream (the codec's message) or one
// followed by a trailer that does not match or by anything that is no
// trailer (kChecksumMismatchMessage, kTrailerWrongMessage, recorded in
// `notes` too); kStatusNoMemory when the dictionary could not be
// allocated; kStatusFailed when the file cannot be opened or read (a record
// that cannot be had included) or `sink` refused bytes, with the reason of
// a file step that failed (a sink that refused bytes gives its own). The
// sink has had every byte before the trailer is looked at: a caller that
// must not act on a damaged text holds it until the result is known. The
// messages met go to `notes`.
Status ExpandSealedFile(const std::string& path, bool unshift, ByteSink sink, void* context,
                        SealNotes& notes);

// Writes the plain text of the sealed file `path` through `sink` without
// changing the file: the expanded text with the shift taken off, line ends
// as stored. Results as ExpandSealedFile's.
Status ReadSealedText(const std::string& path, ByteSink sink, void* context, SealNotes& notes);

// ExpandSealedFile of the sealed file open as the stream `file`, at its
// start, which it takes over and closes.
Status ExpandSealedStream(std::FILE* file, bool unshift, ByteSink sink, void* context,
                          SealNotes& notes);

// ReadSealedText of the sealed file open as the stream `file`, at its start,
// which it takes over and closes.
Status ReadSealedStream(std::FILE* file, ByteSink sink, void* context, SealNotes& notes);

// ReadSealedText of the sealed file whose bytes are `bytes`, read from
// memory: the very text ReadSealedText gives of a file holding them
// (kStatusNoMemory also when the record cannot be had).
Status ReadSealedBytes(std::string_view bytes, ByteSink sink, void* context, SealNotes& notes);

// The plain text of the sealed file `path` in `text`, the file untouched:
// the very bytes UnsealFileInPlace would leave in the file on this platform
// (on Windows that is CR LF line ends and the text cut at a Ctrl-Z byte, as
// its text-mode pass gives them). Results as ReadSealedText's, with
// kStatusNoMemory also when the text does not fit in memory. `text` is
// empty unless the result is kStatusOk.
Status ReadSealedTextInto(const std::string& path, std::string& text, SealNotes& notes);
