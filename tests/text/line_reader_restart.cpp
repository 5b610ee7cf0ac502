/*
 * Rewinds an open reader by resetting its record around the same file and block, and tells the
 * memory it holds.
 */
#include "tests/text/line_reader_restart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/line_block.h"

bool RestartLineReaderAt(LineReader& reader, long offset) {
    std::FILE* const file = reader.file;
    char* const bytes = reader.bytes;
    const std::size_t blockSize = reader.blockSize;
    const bool crLfEnds = reader.crLfEnds;
    // Clears all state of earlier reads; the fields saved above are put back, or the open file and
    // block would be lost.
    reader = LineReader{};
    reader.opening = NewReaderOpening();
    reader.file = file;
    reader.bytes = bytes;
    reader.blockSize = blockSize;
    reader.crLfEnds = crLfEnds;
    std::clearerr(file);
    errno = 0;
    if (std::fseek(file, offset, SEEK_SET) != 0) {
        const int error = errno;
        // A seek that fails with errno still 0 is reported as EIO.
        reader.errorText = std::strerror(error != 0 ? error : EIO);
        reader.failed = true;
        reader.drained = true;
        return false;
    }
    return true;
}

std::size_t LineReaderMemory(const LineReader& reader) {
    return reader.bytes != nullptr ? reader.blockSize : 0;
}
