// The file system the file operations of file_ops.h act on, as one table of
// plain function pointers: the operations themselves, and the single steps
// the system's own operations are made of (each one change to what is
// stored), so that a table put in place of the system's can stand in for the
// disk, or watch and change what every step does. The programs only ever
// use the system's own table (the POSIX or Win32 calls); tests and fuzz
// targets install theirs. Each entry is as file_ops.h describes the operation
// of the same name, unless said here; those that can fail return their
// Status (kStatusFailed with the system's words), what they make (a stream,
// a count) in an out-parameter; only the open of a stream and the resolve of
// a place still give their reason in a trailing `reason`, left alone on
// success.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_records.h"
#include "platform/status.h"

struct FileSystem {
    // Questions, which change no file.
    Status (*statFile)(const std::string& path, PlatformFileStatus& status);
    std::string (*resolveTreatedPath)(const std::string& path);
    PlaceFault (*resolvePlace)(const std::string& path, WritePlace& place, std::string& reason);
    std::string (*whyNoFileCanBeMadeIn)(const WritePlace& place);
    // Whether a file made at `place` would have the name `resolved` (a path
    // with no symlink left at its end, at which nothing is yet).
    bool (*placeHoldsName)(const WritePlace& place, const std::string& resolved);

    // Streams. readStream sets `got` to the number of bytes read,
    // writeStream `written` to the number written.
    std::FILE* (*openFileStream)(const std::string& path, const char* mode, std::string& reason);
    Status (*readStream)(std::FILE* file, void* data, std::size_t size, std::size_t& got);
    bool (*streamHasError)(std::FILE* file);
    Status (*rewindStream)(std::FILE* file);
    Status (*writeStream)(std::FILE* file, const void* data, std::size_t size,
                          std::size_t& written);
    Status (*closeStream)(std::FILE* file);
    // What the open stream `file` reads or writes, as statFile tells of a
    // path; a question, which changes no file.
    Status (*statStream)(std::FILE* file, PlatformFileStatus& status);
    Status (*syncStream)(std::FILE* file);
    bool (*appendWithoutMemory)(const char* path, const char* bytes, std::size_t size);

    // Operations on files named by path.
    Status (*createWorkFileBeside)(const std::string& target, const std::string& likePath,
                                   const char* mode, std::string& workPath, std::FILE*& file);
    Status (*moveFileOver)(const std::string& from, const std::string& to);
    Status (*moveFileToNewName)(const std::string& from, const std::string& to);
    Status (*syncDirectoryEntry)(const std::string& path);
    Status (*removeFileIfPresent)(const std::string& path);
    int (*removeStaleWorkFiles)(const std::string& target, std::vector<LeftWorkFile>& left);

    // Operations on write places. createWorkFileIn is PrepareWorkFile's and
    // copyToWorkFileIn CopyIntoWorkFile's work once the old work file is
    // abandoned; removePlacedFile tells in `removed` whether a file was
    // there; removeWorkFileIn (false when it could not) and forgetWorkFile
    // are AbandonWorkFile's two halves, releasePlace lets the directory go.
    Status (*createWorkFileIn)(WritePlace& place, const std::string& likePath, const char* mode,
                               std::FILE*& file);
    Status (*copyToWorkFileIn)(const std::string& from, WritePlace& place);
    Status (*commitWorkFile)(WritePlace& place, bool replace);
    Status (*removePlacedFile)(const WritePlace& place, bool& removed);
    bool (*removeWorkFileIn)(const WritePlace& place);
    void (*forgetWorkFile)(WritePlace& place);
    void (*releasePlace)(WritePlace& place);
    // The two halves of a work file written while its source is read, after
    // createWorkFileIn made it empty and its stream was closed:
    // writeToWorkFileIn adds `size` bytes at its end; copyTailToWorkFileIn
    // adds the bytes of `from` from `offset` on, when `from` is still the
    // file `expected` and holds at least `offset` bytes (else failed,
    // `changed` set, nothing added).
    Status (*writeToWorkFileIn)(WritePlace& place, const char* data, std::size_t size);
    Status (*copyTailToWorkFileIn)(const std::string& from, const FileIdentity& expected,
                                   long long offset, WritePlace& place, bool& changed);
    // Makes the empty work file of `place` share the blocks of `from`, where
    // the file system can; false, the work file left empty, where not.
    bool (*cloneIntoWorkFileIn)(const std::string& from, WritePlace& place);

    // The steps the system's own operations above are made of, each one
    // change to what is stored: the data of a file put on stable storage, a
    // rename (replacing, or refusing an existing `to`), a directory's entries
    // put on stable storage, a removal, the same three for the work file of a
    // place, and a file cut to `size` bytes.
    Status (*syncFile)(const std::string& path);
    Status (*renameOver)(const std::string& from, const std::string& to);
    Status (*renameToNewName)(const std::string& from, const std::string& to);
    Status (*syncDirectory)(const std::string& path);
    Status (*removeFile)(const std::string& path);
    Status (*syncWorkFile)(const WritePlace& place);
    // An unnamed work file is named first (`place.unnamed` then false).
    Status (*moveWorkFileIn)(WritePlace& place, bool replace);
    Status (*syncPlaceDirectory)(const WritePlace& place);
    Status (*truncateFile)(const std::string& path, long long size);
};

// The system's own file system: the platform's calls.
const FileSystem& SystemFileSystem();

// The table the file operations use from now on: `table`, or the system's
// own for null. Returns the one it replaces, for the caller to put back.
// `table` must live as long as it is installed.
const FileSystem* InstallFileSystem(const FileSystem* table);

// The table installed now.
const FileSystem& InstalledFileSystem();
