// The debugger output channel: a one-way channel for diagnostic messages.
#pragma once

#include <string_view>

// Sends `message` to the platform's debugger channel. On Windows that is the
// attached debugger, which gets the message exactly as written: a message
// that carries its own line end keeps it, and none is added to one without.
// Elsewhere it is standard error, where each message takes one line: a line
// end is added when the message lacks one, so messages never run together.
void SendDebugMessage(std::string_view message);

// Sends `message` (with its line end) as SendDebugMessage does, allocating
// nothing, for a program out of memory.
void SendDebugMessageWithoutMemory(const char* message);

// Whether the debugger channel is standard error, where an operator sees it
// in the same place as the program's other output (POSIX), rather than a
// channel only a debug-output viewer shows (Windows).
bool DebugChannelIsStandardError();

// Where SendDebugMessage sends its messages instead of the channel, for a
// program that reports them on its own stream with its own prefix: `route`
// is called with `context` and each message as it was sent. Null sends them
// to the channel again. SendDebugMessageWithoutMemory always uses the
// channel.
using DebugMessageRoute = void (*)(void* context, std::string_view message);
void RouteDebugMessages(DebugMessageRoute route, void* context);
