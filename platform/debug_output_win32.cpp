#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "platform/debug_output.h"

// Sends `message` to the attached debugger through OutputDebugStringA, as
// written. The call takes a NUL-terminated text, so the message is copied;
// anything after an embedded NUL is not seen.
void SendDebugMessage(std::string_view message) {
    const std::string text(message);
    OutputDebugStringA(text.c_str());
}

bool DebugChannelIsStandardError() {
    return false;
}

void SendDebugMessageWithoutMemory(const char* message) {
    OutputDebugStringA(message);
}
