#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/notice_box.h"

// Shows a modal MessageBoxA with a single OK button, owned by `owner` (none
// when null), and returns once the user has closed it. When the box cannot be
// shown at all (no window station or display) it returns at once.
void ShowNoticeBox(WindowHandle owner, const char* caption, const char* body) {
    MessageBoxA(static_cast<HWND>(owner), body, caption, MB_OK);
}
