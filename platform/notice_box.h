// The modal notice box.
#pragma once

#include "platform/status_window.h"

// Shows a modal notice with `caption`, `body` and a single OK button, owned by
// `owner` (null for none), and returns when the user has closed it. Where the
// platform has no window system, writes the caption on one line and then the
// body to standard error and returns at once.
void ShowNoticeBox(WindowHandle owner, const char* caption, const char* body);
