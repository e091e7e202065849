// Reading the receiver's window from the X server: its name, and the probe's
// polls of the marker row.
#include "screen_probe.h"

#include <X11/Xutil.h>

#include <ctime>

namespace {

std::string WindowName(Display* d, Window w)
{
    static const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    static const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, netWmName, 0, 256, False, utf8, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && type == utf8 && format == 8) {
        name.assign(reinterpret_cast<char*>(data), items);
    }
    if (data != nullptr) {
        XFree(data);
    }
    if (name.empty()) {
        char* legacy = nullptr;
        if (XFetchName(d, w, &legacy) && legacy != nullptr) {
            name = legacy;
            XFree(legacy);
        }
    }
    return name;
}

double ThreadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

}  // namespace

int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

Window FindWindowNamed(Display* d, Window parent, const std::string& title)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &n)) {
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
        XWindowAttributes a;
        if (WindowName(d, children[i]) == title && XGetWindowAttributes(d, children[i], &a) &&
            a.map_state == IsViewable) {
            found = children[i];
        } else {
            found = FindWindowNamed(d, children[i], title);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

void Probe::Run()
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        return;
    }
    const double cpu0 = ThreadCpuNs();
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop.load()) {
        const auto before = Clock::now();
        XImage* image = XGetImage(d, window, layout.left, layout.row, static_cast<unsigned>(layout.width), 1,
                                  AllPlanes, ZPixmap);
        const auto after = Clock::now();
        ++polls;
        pollMsTotal += Ms(before, after);
        if (image == nullptr) {
            ++failedPolls;
        } else {
            unsigned long pixels[kBlocks][3];
            for (int b = 0; b < kBlocks; ++b) {
                for (int k = 0; k < 3; ++k) {
                    pixels[b][k] = XGetPixel(image, layout.points[b][k], 0);
                }
            }
            XDestroyImage(image);
            const long seq = ReadMarker(pixels);
            const long sent = lastSent.load();
            if (seq >= static_cast<long>(firstSeq) && seq <= sent) {
                if (seq > newest.load()) {
                    seen.push_back({static_cast<uint32_t>(seq), after});
                    newest = seq;
                } else if (seq < newest.load()) {
                    ++stale;  // an older frame came back: would be a fault
                }
            }
        }
        next.tv_nsec += periodUs * 1000L;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > next.tv_sec + 1) {
            next = now;  // fell far behind (machine busy): don't burst
        }
    }
    cpuNs = ThreadCpuNs() - cpu0;
    XCloseDisplay(d);
}
