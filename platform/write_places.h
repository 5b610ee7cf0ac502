// The platform halves of the write places of file_ops.h (WritePlace): the
// walk that resolves a path once, and the work file made, synced, moved and
// removed through the directory it reached. One definition per platform
// (write_places_posix.cpp, write_places_win32.cpp), chosen by the build.
// Only the system's file system (file_system.cpp) calls them. Each step
// returns its Status (kStatusFailed with the reason); the resolve and the
// create give the reason of a failure in a trailing `reason`. Either is
// worded by the system right after the call that failed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/status.h"

#include "platform/file_records.h"

// ResolveWritePlace's work, as file_ops.h describes it.
PlaceFault PlatformResolvePlace(const std::string& path, WritePlace& place, std::string& reason);

// WhyNoFileCanBeMadeIn's work.
std::string PlatformWhyNoFileCanBeMadeIn(const WritePlace& place);

// The identity of the directory `place` holds, for PlaceIsFileOrItsPlace, in
// `volume` and `index`. False when it cannot be told.
bool PlatformPlaceDirectoryIdentity(const WritePlace& place, unsigned long long& volume,
                                    unsigned long long& index);

// Creates the work file of `place` (PrepareWorkFile's work), setting
// `place.workPath` (and `place.work` where the platform keeps a descriptor).
Status PlatformCreateWorkFileIn(WritePlace& place, const std::string& likePath, const char* mode,
                                std::FILE*& file);

// CopyIntoWorkFile's work: a new work file of `place`, a copy of `from`.
// Fails when the copy failed; the work file may then be left.
Status PlatformCopyToWorkFileIn(const std::string& from, WritePlace& place);

// The two halves of a work file written while its source is read
// (file_system.h): bytes added at the end of the work file of `place`, and
// the tail of `from` from `offset` on added after them, when `from` is
// still the file `expected` and that long (else `changed`).
Status PlatformWriteToWorkFileIn(WritePlace& place, const char* data, std::size_t size);
Status PlatformCopyTailToWorkFileIn(const std::string& from, const FileIdentity& expected,
                                    long long offset, WritePlace& place, bool& changed);

// CloneIntoWorkFile's work, as file_ops.h describes it.
bool PlatformCloneIntoWorkFileIn(const std::string& from, WritePlace& place);

// Puts the data of the work file of `place` on stable storage.
Status PlatformSyncWorkFile(const WritePlace& place);

// Renames the work file of `place` to its name, replacing a file there or
// (not `replace`) refusing one with "File exists" or the system's word. An
// unnamed work file is linked in under `place.workPath` first (clearing
// `place.unnamed`), and left there when the move then fails.
Status PlatformMoveWorkFileIn(WritePlace& place, bool replace);

// Puts the entries of `place`'s directory on stable storage.
Status PlatformSyncPlaceDirectory(const WritePlace& place);

// Removes the work file of `place` from its directory. False when it could
// not be removed.
bool PlatformRemoveWorkFileIn(const WritePlace& place);

// RemovePlacedFile's work: `removed` tells whether a file was removed.
Status PlatformRemovePlacedFile(const WritePlace& place, bool& removed);

// Closes the descriptor `place` keeps of its work file, if any.
void PlatformForgetWorkFile(WritePlace& place);

// Closes what `place` holds open: its directory and work file descriptors.
void PlatformReleasePlace(WritePlace& place);
