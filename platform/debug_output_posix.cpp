/*
 * Carries diagnostic messages to standard error: ordinary ones through stdio, flushed at once, and
 * those sent without memory through bare write calls.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

void SendDebugMessageWithoutMemory(const char* message) {
    std::size_t left = std::strlen(message);
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, message, left);
        if (written <= 0) {
            return;
        }
        // A write may take only part of the message, so the next one starts after it.
        message += written;
        left -= static_cast<std::size_t>(written);
    }
}
