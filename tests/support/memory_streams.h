// The C streams over files held in memory (memory_files.h): one definition
// where the C library can make a stream over the program's own read, write,
// seek and close functions (memory_streams_cookie.cpp, glibc's fopencookie),
// one that makes none elsewhere (memory_streams_none.cpp), chosen by the
// build. Only memory_files.cpp calls them.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// A file held in memory: its bytes and its number, which tells it from every
// other file made in memory.
struct MemoryFile {
    std::string bytes;
    unsigned long long number = 0;
};

// How a stream opened by a C mode reads and writes.
struct MemoryStreamAccess {
    bool reads = false;
    bool writes = false;
    bool appends = false;  // every write goes to the end of the file
};

// Whether this platform can make streams over files in memory.
bool HasMemoryStreams();

// A stream over `file`, positioned at its start, with `access`; the stream
// keeps the file alive until it is closed. Returns null, `reason` set, when
// no stream could be made (always where there are no memory streams).
std::FILE* OpenMemoryStream(const std::shared_ptr<MemoryFile>& file, MemoryStreamAccess access,
                            std::string& reason);
