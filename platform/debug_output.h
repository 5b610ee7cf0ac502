// The debugger output channel: a one-way channel for diagnostic messages.
#pragma once

#include <string_view>

// Sends `message` to the platform's debugger channel (the attached debugger on
// Windows, standard error elsewhere). A line end is added when the message
// lacks one, so consecutive messages never run together.
void SendDebugMessage(std::string_view message);
