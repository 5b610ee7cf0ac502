// window_probe: describes a top-level window of the running session, as the
// window system itself sees it, for the GUI checks of the Windows build.
//
//   window_probe TITLE
//
// Finds the top-level window whose text is TITLE and prints, one per line:
//   class: the window class name
//   rect: left,top widthxheight of the window
//   visible: 1 or 0
//   style: the window style, in hexadecimal
//   class style: the class style, in hexadecimal
//   owner: class and text of the owner window, or none
//   child: class and text of each child window, in order
// Line ends inside texts are written as \r and \n. Exits 0 when the window
// was found, 1 when not, 2 on a usage error.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The text with CR and LF spelled out, so each item stays on one line.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

std::string ClassOf(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TextOf(HWND window) {
    char text[16384] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// Prints one child window; keeps enumerating.
BOOL CALLBACK PrintChild(HWND child, LPARAM) {
    std::printf("child: %s \"%s\"\n", ClassOf(child).c_str(), Escaped(TextOf(child)).c_str());
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: window_probe TITLE\n", stderr);
        return 2;
    }
    const HWND window = FindWindowA(nullptr, argv[1]);
    if (window == nullptr) {
        std::printf("no window \"%s\"\n", argv[1]);
        return 1;
    }
    RECT rect = {};
    GetWindowRect(window, &rect);
    std::printf("class: %s\n", ClassOf(window).c_str());
    std::printf("rect: %ld,%ld %ldx%ld\n", static_cast<long>(rect.left),
                static_cast<long>(rect.top), static_cast<long>(rect.right - rect.left),
                static_cast<long>(rect.bottom - rect.top));
    std::printf("visible: %d\n", IsWindowVisible(window) ? 1 : 0);
    std::printf("style: 0x%08lx\n", static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE)));
    std::printf("class style: 0x%08lx\n",
                static_cast<unsigned long>(GetClassLongA(window, GCL_STYLE)));
    const HWND owner = GetWindow(window, GW_OWNER);
    if (owner == nullptr) {
        std::puts("owner: none");
    } else {
        std::printf("owner: %s \"%s\"\n", ClassOf(owner).c_str(), Escaped(TextOf(owner)).c_str());
    }
    EnumChildWindows(window, PrintChild, 0);
    return 0;
}
