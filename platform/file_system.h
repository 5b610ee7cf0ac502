// The file system the file operations of file_ops.h act on, as one table of
// plain function pointers: the operations themselves, and the single steps
// the system's own operations are made of (each one change to what is
// stored), so that a table put in place of the system's can stand in for the
// disk, or watch and change what every step does. The programs only ever
// use the system's own table (the POSIX or Win32 calls); tests and fuzz
// targets install theirs. Each entry is as file_ops.h describes the operation
// of the same name, unless said here; those that can fail give the reason in
// a trailing `reason` and leave it alone on success.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_records.h"

struct FileSystem {
    // Questions, which change no file.
    bool (*statFile)(const std::string& path, PlatformFileStatus& status, std::string& reason);
    std::string (*resolveTreatedPath)(const std::string& path);
    PlaceFault (*resolvePlace)(const std::string& path, WritePlace& place, std::string& reason);
    std::string (*whyNoFileCanBeMadeIn)(const WritePlace& place);
    // Whether a file made at `place` would have the name `resolved` (a path
    // with no symlink left at its end, at which nothing is yet).
    bool (*placeHoldsName)(const WritePlace& place, const std::string& resolved);

    // Streams. writeStream sets `written` to the number of bytes written.
    std::FILE* (*openFileStream)(const std::string& path, const char* mode, std::string& reason);
    std::size_t (*readStream)(std::FILE* file, void* data, std::size_t size, std::string& reason);
    bool (*streamHasError)(std::FILE* file);
    bool (*rewindStream)(std::FILE* file, std::string& reason);
    bool (*writeStream)(std::FILE* file, const void* data, std::size_t size, std::size_t& written,
                        std::string& reason);
    bool (*closeStream)(std::FILE* file, std::string& reason);
    // What the open stream `file` reads or writes, as statFile tells of a
    // path; a question, which changes no file.
    bool (*statStream)(std::FILE* file, PlatformFileStatus& status, std::string& reason);
    bool (*syncStream)(std::FILE* file, std::string& reason);
    bool (*appendWithoutMemory)(const char* path, const char* bytes, std::size_t size);

    // Operations on files named by path.
    std::FILE* (*createWorkFileBeside)(const std::string& target, const std::string& likePath,
                                       const char* mode, std::string& workPath,
                                       std::string& reason);
    bool (*moveFileOver)(const std::string& from, const std::string& to, std::string& reason);
    bool (*moveFileToNewName)(const std::string& from, const std::string& to, std::string& reason);
    bool (*syncDirectoryEntry)(const std::string& path, std::string& reason);
    bool (*removeFileIfPresent)(const std::string& path, std::string& reason);
    int (*removeStaleWorkFiles)(const std::string& target, std::vector<LeftWorkFile>& left);

    // Operations on write places. createWorkFileIn is PrepareWorkFile's and
    // copyToWorkFileIn CopyIntoWorkFile's work once the old work file is
    // abandoned; removePlacedFile tells in `removed` whether a file was
    // there; removeWorkFileIn (false when it could not) and forgetWorkFile
    // are AbandonWorkFile's two halves, releasePlace lets the directory go.
    std::FILE* (*createWorkFileIn)(WritePlace& place, const std::string& likePath, const char* mode,
                                   std::string& reason);
    bool (*copyToWorkFileIn)(const std::string& from, WritePlace& place, std::string& reason);
    bool (*commitWorkFile)(WritePlace& place, bool replace, std::string& reason);
    bool (*removePlacedFile)(const WritePlace& place, bool& removed, std::string& reason);
    bool (*removeWorkFileIn)(const WritePlace& place);
    void (*forgetWorkFile)(WritePlace& place);
    void (*releasePlace)(WritePlace& place);
    // The two halves of a work file written while its source is read, after
    // createWorkFileIn made it empty and its stream was closed:
    // writeToWorkFileIn adds `size` bytes at its end; copyTailToWorkFileIn
    // adds the bytes of `from` from `offset` on, when `from` is still the
    // file `expected` and holds at least `offset` bytes (else false,
    // `changed` set, nothing added).
    bool (*writeToWorkFileIn)(WritePlace& place, const char* data, std::size_t size,
                              std::string& reason);
    bool (*copyTailToWorkFileIn)(const std::string& from, const FileIdentity& expected,
                                 long long offset, WritePlace& place, bool& changed,
                                 std::string& reason);
    // Makes the empty work file of `place` share the blocks of `from`, where
    // the file system can; false, the work file left empty, where not.
    bool (*cloneIntoWorkFileIn)(const std::string& from, WritePlace& place);

    // The steps the system's own operations above are made of, each one
    // change to what is stored: the data of a file put on stable storage, a
    // rename (replacing, or refusing an existing `to`), a directory's entries
    // put on stable storage, a removal, the same three for the work file of a
    // place, and a file cut to `size` bytes.
    bool (*syncFile)(const std::string& path, std::string& reason);
    bool (*renameOver)(const std::string& from, const std::string& to, std::string& reason);
    bool (*renameToNewName)(const std::string& from, const std::string& to, std::string& reason);
    bool (*syncDirectory)(const std::string& path, std::string& reason);
    bool (*removeFile)(const std::string& path, std::string& reason);
    bool (*syncWorkFile)(const WritePlace& place, std::string& reason);
    // An unnamed work file is named first (`place.unnamed` then false).
    bool (*moveWorkFileIn)(WritePlace& place, bool replace, std::string& reason);
    bool (*syncPlaceDirectory)(const WritePlace& place, std::string& reason);
    bool (*truncateFile)(const std::string& path, long long size, std::string& reason);
};

// The system's own file system: the platform's calls.
const FileSystem& SystemFileSystem();

// The table the file operations use from now on: `table`, or the system's
// own for null. Returns the one it replaces, for the caller to put back.
// `table` must live as long as it is installed.
const FileSystem* InstallFileSystem(const FileSystem* table);

// The table installed now.
const FileSystem& InstalledFileSystem();
