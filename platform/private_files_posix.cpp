#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/private_files.h"

bool MakeFileOwnerOnly(std::FILE* file, const std::string&, std::string& reason) {
    const int descriptor = file != nullptr ? fileno(file) : -1;
    if (descriptor < 0) {
        reason = "not a file of the file system";
        return false;
    }
    struct stat status {};
    if (fchmod(descriptor, S_IRUSR | S_IWUSR) != 0 || fstat(descriptor, &status) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    // A file system that keeps no permission bits may take the call and
    // leave the file open to others.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        reason = "the file system keeps it readable by others";
        return false;
    }
    return true;
}
