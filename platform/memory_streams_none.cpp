/*
 * Reports memory streams as unavailable: every open request gets a null stream and the ENOSYS text
 * as reason.
 */
#include <cerrno>
#include <cstring>

#include "platform/memory_streams.h"

bool PlatformHasMemoryStreams() {
    return false;
}

std::FILE* PlatformOpenMemoryStream(const std::shared_ptr<MemoryFile>&, MemoryStreamAccess,
                                    std::string& reason) {
    reason = std::strerror(ENOSYS);
    return nullptr;
}
