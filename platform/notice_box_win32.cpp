#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>

#include "platform/notice_box.h"

// Shows a modal MessageBoxA with a single OK button, owned by `owner` (none
// when null), and returns once the user has closed it. When the box cannot be
// shown at all (no window station or display) it returns at once.
void ShowNoticeBox(WindowHandle owner, const char* caption, const char* body) {
    MessageBoxA(static_cast<HWND>(owner), body, caption, MB_OK);
}

void ShowMessageText(const char* caption, const std::string& text, MessageKind kind) {
    const UINT icon = kind == kMessageInformation ? MB_ICONINFORMATION : MB_ICONERROR;
    MessageBoxA(nullptr, text.c_str(), caption, MB_OK | icon);
}
