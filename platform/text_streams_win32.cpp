#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/file_ops.h"

// Switches standard output to binary mode, so "\n" is no longer written as
// CR LF and text that already carries its line ends passes unchanged.
void UseBinaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

// Switches standard input to binary mode, so CR LF and Ctrl-Z reach the
// program as the bytes they are.
void UseBinaryStandardInput() {
    _setmode(_fileno(stdin), _O_BINARY);
}

// Text-mode reads end at a Ctrl-Z byte, whatever follows it.
int TextEndOfFileByte() {
    return 0x1A;
}

// Text mode writes LF as CR LF and reads CR LF back as LF.
bool TextModeConvertsLineEnds() {
    return true;
}

// Only a console is a terminal here: a console mode can be read from nothing
// else (the null device, also a character device, has none).
bool StandardOutputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}
