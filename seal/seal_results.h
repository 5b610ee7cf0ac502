// The messages and byte callbacks the units of the sealed-file code share,
// and how their results are told: every operation returns a Status (see
// platform/status.h) with one of these codes.
//
//   kStatusOk             the target holds the complete result
//   kStatusFailed         a file could not be opened, read or written, or a
//                         sink refused bytes; the reason is the system's word
//                         for the last file step that failed, empty when none
//                         gave one
//   kStatusNotSealed      unpack: the source carries no signature; the
//                         reason is kNotSealedReason, or the system's word
//                         for a read that kept the signature from being seen
//   kStatusDamaged        unpack: the code stream or its trailer is damaged;
//                         the reason is the message of the reader that found
//                         it (kDamagedStreamMessage, kChecksumMismatchMessage,
//                         kTrailerWrongMessage)
//   kStatusNoMemory       the dictionary (or a record, or a text in memory)
//                         could not be allocated
//   kStatusAlreadySealed  seal: the text read carries the signature already
//   kStatusRefused        the read of a kit for a check: the trust store
//                         refuses it; the reason says why (trusted_kit.h)
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "platform/status.h"

// What the codec records when its dictionary cannot be allocated.
inline constexpr char kNoDictionaryMessage[] = "Error allocating dictionary space";

// What the expander records when the code stream is damaged.
inline constexpr char kDamagedStreamMessage[] = "Input file is damaged and cannot be decrypted.";

// What a reader of a sealed file records when its code stream is whole but
// the trailer behind it does not match the text, or the bytes behind it are
// no trailer at all.
inline constexpr char kChecksumMismatchMessage[] =
    "Input file is damaged: its text does not match the checksum it carries.";
inline constexpr char kTrailerWrongMessage[] =
    "Input file is damaged: the bytes after its code stream are not a checksum trailer.";

// The reasons of the other refusals, for a caller that has no words of its
// own for them.
inline constexpr char kNotSealedReason[] = "the file does not carry the signature of a sealed file";
inline constexpr char kAlreadySealedReason[] = "the text read carries the signature already";
inline constexpr char kNoMemoryReason[] = "not enough memory";

// A failed step of the sealed-file code: kStatusFailed with the system's
// `reason`, which may be empty (none was given), unlike StatusOf's.
inline Status FailedStep(std::string reason) {
    return Status{kStatusFailed, std::move(reason)};
}

// Hands the compressor its input: fills `data` with up to `capacity` bytes
// and returns how many, 0 at the end of the input, -1 when it cannot be read.
using ByteSource = long (*)(void* context, unsigned char* data, std::size_t capacity);

// Receives bytes (expanded or plain text); returns false to stop the
// operation that hands them on (a failed write).
using ByteSink = bool (*)(void* context, const unsigned char* data, std::size_t size);
