#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/process_env.h"
#include "platform/process_start.h"

namespace {

// The arguments main() received, kept for CommandLineArguments() and
// CommandLineWords().
std::string recordedArguments;
std::vector<std::string> recordedWords;

}  // namespace

void RecordArguments(int argc, char** argv) {
    recordedArguments.clear();
    recordedWords.clear();
    for (int i = 1; i < argc; ++i) {
        recordedWords.emplace_back(argv[i]);
        if (i > 1) {
            recordedArguments += ' ';
        }
        recordedArguments += argv[i];
    }
}

const char* CommandLineWithoutMemory() {
    return nullptr;
}

std::string CommandLineArguments() {
    return recordedArguments;
}

bool CommandLineWords(std::vector<std::string>& words) {
    words = recordedWords;
    return true;
}

std::string CurrentDirectoryPath() {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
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
