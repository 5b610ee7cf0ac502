#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "platform/debug_output.h"

// Sends `message` to the attached debugger through OutputDebugStringA, with a
// line end added when it lacks one. The call takes a NUL-terminated text, so
// the message is copied; anything after an embedded NUL is not seen.
void SendDebugMessage(std::string_view message) {
    std::string line(message);
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    OutputDebugStringA(line.c_str());
}
