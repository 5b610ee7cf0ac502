#include <cstdio>

#include "platform/debug_output.h"

void SendDebugMessage(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    if (message.empty() || message.back() != '\n') {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

bool DebugChannelIsStandardError() {
    return true;
}
