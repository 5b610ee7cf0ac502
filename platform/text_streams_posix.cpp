#include <unistd.h>

#include "platform/file_ops.h"

// Standard output writes bytes as they are here: text mode changes nothing.
void UseBinaryStandardOutput() {}

// Standard input reads bytes as they are here too.
void UseBinaryStandardInput() {}

// Text mode reads every byte here; none ends the input early.
int TextEndOfFileByte() {
    return -1;
}

// Text mode writes and reads line ends as they are here.
bool TextModeConvertsLineEnds() {
    return false;
}

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}
