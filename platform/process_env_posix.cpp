#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/process_env.h"
#include "platform/process_start.h"

namespace {

// The arguments main() received, kept for CommandLineArguments().
std::string recordedArguments;

}  // namespace

void RecordArguments(int argc, char** argv) {
    recordedArguments.clear();
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            recordedArguments += ' ';
        }
        recordedArguments += argv[i];
    }
}

std::string CommandLineArguments() {
    return recordedArguments;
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
