#include "platform/file_ops.h"

// Standard output writes bytes as they are here: text mode changes nothing.
void UseBinaryStandardOutput() {}

// Text mode reads every byte here; none ends the input early.
int TextEndOfFileByte() {
    return -1;
}
