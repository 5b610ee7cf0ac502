#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "platform/debug_output.h"

namespace {

DebugMessageRoute debugRoute = nullptr;
void* debugRouteContext = nullptr;

}  // namespace

void RouteDebugMessages(DebugMessageRoute route, void* context) {
    debugRoute = route;
    debugRouteContext = context;
}

// Sends `message` to the attached debugger through OutputDebugStringA, as
// written. The call takes a NUL-terminated text, so the message is copied;
// anything after an embedded NUL is not seen.
void SendDebugMessage(std::string_view message) {
    if (debugRoute != nullptr) {
        debugRoute(debugRouteContext, message);
        return;
    }
    const std::string text(message);
    OutputDebugStringA(text.c_str());
}

bool DebugChannelIsStandardError() {
    return false;
}

void SendDebugMessageWithoutMemory(const char* message) {
    OutputDebugStringA(message);
}
