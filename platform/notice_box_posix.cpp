/*
 * Prints messages to the standard streams without waiting for an answer, flushing each so it
 * appears before the program goes on.
 */
#include <cstdio>

#include "platform/notice_box.h"

void ShowNoticeBox(WindowHandle, const char* caption, const char* body) {
    std::fprintf(stderr, "%s\n%s\n", caption, body);
    std::fflush(stderr);
}

void ShowMessageText(const char*, const std::string& text, MessageKind kind) {
    std::FILE* to = kind == kMessageInformation ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}
