#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/resource_ids.h"
#include "platform/status_window.h"

namespace {

constexpr char kStatusWindowClass[] = "__PCI_CHECKING_WND__";
constexpr char kStatusWindowTitle[] = "PCI Latency Check Test";
constexpr char kStatusWindowCaption[] = "Checking PCI Latency results";

// Registers the status window class of `module`. A failed registration is not
// examined here: it makes the creation fail, which the caller handles.
void RegisterStatusWindowClass(HINSTANCE module) {
    WNDCLASSA windowClass = {};
    windowClass.style = CS_BYTEALIGNWINDOW;
    // The window only shows that a check runs; it handles no message itself.
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = module;
    windowClass.hIcon = LoadIconA(module, MAKEINTRESOURCEA(LATCHECK_ICON_ID));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kStatusWindowClass;
    RegisterClassA(&windowClass);
}

}  // namespace

// Registers the class, creates the window at 75,75 sized 200 by 200, shows it
// with `showMode` and replaces its title by the running caption. Returns the
// window, or null when it could not be created (no display, for one).
WindowHandle OpenStatusWindow(void* instance, int showMode) {
    const HINSTANCE module = static_cast<HINSTANCE>(instance);
    RegisterStatusWindowClass(module);
    const HWND window = CreateWindowExA(0, kStatusWindowClass, kStatusWindowTitle,
                                        WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 75, 75, 200, 200,
                                        nullptr, nullptr, module, nullptr);
    if (window == nullptr) {
        return nullptr;
    }
    ShowWindow(window, showMode);
    SetWindowTextA(window, kStatusWindowCaption);
    return window;
}

// Destroys `window` with DestroyWindow; null does nothing.
void CloseStatusWindow(WindowHandle window) {
    if (window != nullptr) {
        DestroyWindow(static_cast<HWND>(window));
    }
}
