#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process_env.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The command line from GetCommandLineA with the program path and the white
// space after it skipped. The path is skipped by the rule the start-up code
// uses: one that starts with a quote ends at the closing quote (or with the
// line, when there is none), any other at the first space or tab. Allocates
// nothing; null when there is no command line.
const char* ArgumentsOfCommandLine() {
    const char* at = GetCommandLineA();
    if (at == nullptr) {
        return nullptr;
    }
    if (*at == '"') {
        ++at;
        while (*at != '\0' && *at != '"') {
            ++at;
        }
        if (*at == '"') {
            ++at;
        }
    } else {
        while (*at != '\0' && !IsBlank(*at)) {
            ++at;
        }
    }
    while (IsBlank(*at)) {
        ++at;
    }
    return at;
}

}  // namespace

std::string CommandLineArguments() {
    const char* arguments = ArgumentsOfCommandLine();
    return arguments == nullptr ? std::string() : std::string(arguments);
}

const char* CommandLineWithoutMemory() {
    const char* arguments = ArgumentsOfCommandLine();
    return arguments == nullptr ? "" : arguments;
}

// The current directory from GetCurrentDirectoryA, of any length: the call is
// asked for the size it needs first. Returns an empty text when it fails.
std::string CurrentDirectoryPath() {
    std::vector<char> buffer;
    DWORD needed = GetCurrentDirectoryA(0, nullptr);
    // The directory may change between the calls; ask again until it fits.
    while (needed != 0) {
        buffer.resize(needed);
        const DWORD length = GetCurrentDirectoryA(needed, buffer.data());
        if (length == 0) {
            return {};
        }
        if (length < needed) {
            return std::string(buffer.data(), length);
        }
        needed = length;
    }
    return {};
}

// Windows paths separate directories with a backslash.
char DirectorySeparator() {
    return '\\';
}

// A slash never starts a Windows path, so both leads mark options; the slash
// is looked for first.
std::string_view OptionLeads() {
    return "/-";
}

void FailWritesPastFileSizeLimit() {}

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) {
        return {};
    }
    return std::string(name, size);
}
