#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

// Copies `from` over `to` with CopyFileA, replacing an existing `to`.
// Returns false when the copy failed.
bool PlatformCopyFileOver(const std::string& from, const std::string& to) {
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

// Renames `from` to `to` in one step with MoveFileExA, replacing an existing
// `to`. Copying across volumes is not allowed, since a copy is not one step;
// the work files this serves always sit beside their target. Returns false
// when the move failed, leaving both files as they were.
bool PlatformMoveFileOver(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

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

bool StandardOutputIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

// Text-mode reads end at a Ctrl-Z byte, whatever follows it.
int TextEndOfFileByte() {
    return 0x1A;
}
