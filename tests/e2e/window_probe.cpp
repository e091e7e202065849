// Prints what Windows itself knows of a top-level window found by its title:
// the window class, style and sizes. X shows none of the class or the frame.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_probe TITLE\n");
        return 2;
    }
    HWND window = FindWindowA(nullptr, argv[1]);
    if (window == nullptr) {
        return 1;
    }
    char className[256] = {};
    GetClassNameA(window, className, sizeof className);
    RECT outer = {};
    RECT client = {};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    std::printf("class=%s\n", className);
    std::printf("style=0x%08lx\n", static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE)));
    std::printf("outer=%ldx%ld\n", outer.right - outer.left, outer.bottom - outer.top);
    std::printf("client=%ldx%ld\n", client.right - client.left, client.bottom - client.top);
    return 0;
}
