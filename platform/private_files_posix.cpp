#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/private_files.h"

Status MakeFileOwnerOnly(std::FILE* file, const std::string&) {
    const int descriptor = file != nullptr ? fileno(file) : -1;
    if (descriptor < 0) {
        return StatusOf(kStatusFailed, "not a file of the file system");
    }
    struct stat status {};
    if (fchmod(descriptor, S_IRUSR | S_IWUSR) != 0 || fstat(descriptor, &status) != 0) {
        return StatusOf(kStatusFailed, std::strerror(errno));
    }
    // A file system that keeps no permission bits may take the call and
    // leave the file open to others.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return StatusOf(kStatusFailed, "the file system keeps it readable by others");
    }
    return OkStatus();
}
