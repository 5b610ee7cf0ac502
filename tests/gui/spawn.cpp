// spawn: starts a program with a command line given byte for byte, which a
// shell or Wine would otherwise quote on the way, and waits for it.
//
//   SPAWN_COMMAND_LINE='...' spawn PROGRAM
//
// Starts PROGRAM (a Windows path) with the command line in the environment
// variable SPAWN_COMMAND_LINE, in the current directory, and exits with the
// program's exit status; 125 when it could not be started, 2 on a usage
// error.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const char* commandLine = std::getenv("SPAWN_COMMAND_LINE");
    if (argc != 2 || commandLine == nullptr) {
        std::fputs("usage: SPAWN_COMMAND_LINE='...' spawn PROGRAM\n", stderr);
        return 2;
    }
    // CreateProcessA may write into the command line it is given.
    std::vector<char> line(commandLine, commandLine + std::strlen(commandLine) + 1);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[1], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "spawn: cannot start %s (error %lu)\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 125;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
