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

// Text-mode reads end at a Ctrl-Z byte, whatever follows it.
int TextEndOfFileByte() {
    return 0x1A;
}
