#include <cstdio>

#include "platform/notice_box.h"

void ShowNoticeBox(WindowHandle, const char* caption, const char* body) {
    std::fprintf(stderr, "%s\n%s\n", caption, body);
    std::fflush(stderr);
}
