/*
 * Stands in where memory streams are not supported: opening one yields null and ENOSYS's text.
 */
#include <cerrno>
#include <cstring>

#include "tests/support/memory_streams.h"

bool HasMemoryStreams() {
    return false;
}

std::FILE* OpenMemoryStream(const std::shared_ptr<MemoryFile>&, MemoryStreamAccess,
                            std::string& reason) {
    reason = std::strerror(ENOSYS);
    return nullptr;
}
