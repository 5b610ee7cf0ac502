#include "platform/status_window.h"

// No window system: the check runs without a status window.
WindowHandle OpenStatusWindow(void*, int) {
    return nullptr;
}

void CloseStatusWindow(WindowHandle) {}
