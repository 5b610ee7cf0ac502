// The status window shown while a check runs.
#pragma once

// A window of the platform's user interface; null for none.
using WindowHandle = void*;

// Registers the status window class, creates the window, shows it with
// `showMode` and sets its caption. Returns null when the window cannot be
// created, and always where the platform has no window system; the run goes
// on without it.
WindowHandle OpenStatusWindow(void* instance, int showMode);

// Destroys `window`; null is allowed and does nothing.
void CloseStatusWindow(WindowHandle window);
