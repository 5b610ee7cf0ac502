// The modal notice box.
#pragma once

#include <string>

#include "platform/status_window.h"

// Shows a modal notice with `caption`, `body` and a single OK button, owned by
// `owner` (null for none), and returns when the user has closed it. Where the
// platform has no window system, writes the caption on one line and then the
// body to standard error and returns at once.
void ShowNoticeBox(WindowHandle owner, const char* caption, const char* body);

// How a message to the user is meant: as information, or as a refusal.
enum MessageKind : int { kMessageInformation, kMessageRefusal };

// Shows `text`, a whole message of one or more lines, to the user who started
// the program, and returns when it has been seen. Where the program has no
// console (Windows), in a modal message box captioned `caption` with a
// single OK button and an information or error icon, owned by no window;
// when the box cannot be shown at all it returns at once. Where it has one,
// writes `text` as it is to standard output (information) or standard error
// (a refusal), without the caption.
void ShowMessageText(const char* caption, const std::string& text, MessageKind kind);
