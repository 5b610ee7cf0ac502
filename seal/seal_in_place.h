// The in-place procedures: a sealed file replaced by its plain text, a plain
// file by its sealed form, and the sealing of a file into a stream. Each
// returns a Status with the codes of seal_results.h; the messages met go to
// `notes`.
#pragma once

#include <cstdio>
#include <string>

#include "platform/file_records.h"
#include "seal/bit_file.h"
#include "seal/seal_results.h"

// Why a file treated in place was left alone when the file at its name is
// no longer the one its resolve reached.
inline constexpr char kChangedWhileTreated[] =
    "another file took its place while it was treated (a link on the way turned)";

// Resolves the treated file `file` once into `place`, where its work file is
// made and moved over it: a symlink on the way is followed only when the user
// the process runs as or root owns it, and a link at the last part stands for
// its target, which is replaced while the link stays. kStatusFailed, with
// why, when there is no such place.
Status ResolveTreatedPlace(const std::string& file, WritePlace& place);

// UnsealFileInPlace and ResealFileInPlaceChecked of the file `place` holds,
// as ResolveTreatedPlace resolved it, for a caller that looked at the file
// before (its lock, probe and lint) through the same place; the place is let
// go. The file read is the one the place reached: one that is another by
// the time it is opened is kStatusFailed (kChangedWhileTreated), the file
// left alone.
Status UnsealPlaceInPlace(WritePlace& place, SealNotes& notes);
Status ResealPlaceInPlaceChecked(WritePlace& place, long long& unsealableAt, SealNotes& notes);

// Replaces the sealed file `name` by its plain text: kStatusOk when the file
// now holds it, kStatusNotSealed or kStatusDamaged from the unpack,
// kStatusNoMemory when the dictionary could not be allocated, kStatusFailed,
// with the reason, for a file that could not be opened, written or moved.
// On anything but kStatusOk the file is exactly as it was. No work file is
// left behind.
Status UnsealFileInPlace(const std::string& name, SealNotes& notes);

// Replaces the plain file `name` by its sealed form: kStatusOk when the file
// now holds it, kStatusAlreadySealed when the text read carries the
// signature already, kStatusNoMemory when the dictionary could not be
// allocated, kStatusFailed, with the reason, for a file that could not be
// read, written or moved. On anything but kStatusOk the file is exactly as
// it was. No work file is left behind.
Status ResealFileInPlace(const std::string& name, SealNotes& notes);

// ResealFileInPlace for a text that must come back unchanged after sealing
// and unsealing: the bytes FindUnsealableByte names are looked for as the
// text is packed, with no pass of their own. A text holding one is not
// sealed: the file stays as it was, the result is kStatusFailed and
// `unsealableAt` is that byte's offset in the file. Otherwise `unsealableAt`
// is -1 and the results are ResealFileInPlace's.
Status ResealFileInPlaceChecked(const std::string& name, long long& unsealableAt, SealNotes& notes);

// Seals the plain file `sourcePath` into `target`, a stream the caller made
// for byte-exact writing (a work file of its own), which is closed when this
// returns: the very bytes ResealFileInPlaceChecked would leave in the file,
// which is only read, with the same refusal of a byte that would not come
// back unchanged (`unsealableAt`). kStatusOk when `target` holds the whole
// sealed form and was closed; kStatusNoMemory when the codec's records
// could not be allocated; kStatusFailed, with the reason, when the source
// could not be read or `target` not written. Nothing but `target` is made
// or written, so a run ended half way leaves only the caller's work file.
Status SealFileToStream(const std::string& sourcePath, std::FILE* target, long long& unsealableAt,
                        SealNotes& notes);
