#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/process_env.h"

// POSIX hands a program its arguments as words, in main()'s argv, which the
// checker is given from there; there is no one command line to read.
const char* CommandLineWithoutMemory() {
    return nullptr;
}

std::string CommandLineArguments() {
    return {};
}

std::string CurrentDirectoryPath() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means the path and its final zero do not fit, so the size doubles from 256 to 512
        // and so on.
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

char DirectorySeparator() {
    return '/';
}

std::string_view OptionLeads() {
    return "-";
}

void FailWritesPastFileSizeLimit() {
    // With the signal ignored, such a write fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
}

std::string HostName() {
    // POSIX guarantees 255 bytes as the longest name; a name cut to the
    // buffer is not NUL-terminated, so the last byte is kept for the end.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}
