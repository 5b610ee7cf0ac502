// The debugger output channel: a one-way channel for diagnostic messages.
// Only the stage of a program that reports decides what is sent here.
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
