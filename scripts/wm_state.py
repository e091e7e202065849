"""The one duty of a window manager that Wine waits for: keeping each
top-level window's WM_STATE property (ICCCM 4.1.3.1) in step with its mapping.

Xvfb runs no window manager. Wine then waits up to 2 s, each time a window is
shown or hidden, for a WM_STATE change that never comes, and every close of
the receiver's window looked 2 s slow. Runs beside Xvfb for the whole
session; talks to libX11 through ctypes, so it needs nothing beyond the X
libraries Wine already brings.
"""

import ctypes
import ctypes.util
import os
import signal
import sys

MAP_NOTIFY = 19
UNMAP_NOTIFY = 18
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
PROP_MODE_REPLACE = 0
WITHDRAWN_STATE = 0
NORMAL_STATE = 1


class XAnyWindowEvent(ctypes.Structure):
    # The fields that XMapEvent and XUnmapEvent share, in their order.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("flag", ctypes.c_int)]  # override_redirect for a map, from_configure for an unmap


class XEvent(ctypes.Union):
    _fields_ = [("any", XAnyWindowEvent), ("pad", ctypes.c_long * 24)]


def main():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                  ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x.XFlush.argtypes = [ctypes.c_void_p]
    # A window gone before we set its state is no error worth dying for.
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    ignore = handler_type(lambda display, error: 0)
    x.XSetErrorHandler.argtypes = [handler_type]
    x.XSetErrorHandler(ignore)
    # The display going away ends the session, and this with it, quietly.
    io_handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
    display_gone = io_handler_type(lambda display: os._exit(0))
    x.XSetIOErrorHandler.argtypes = [io_handler_type]
    x.XSetIOErrorHandler(display_gone)
    # Ctrl-C in the terminal reaches the whole session: the script that
    # started this ends it, after the programs that use the display.
    signal.signal(signal.SIGINT, signal.SIG_IGN)

    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("wm_state: cannot open the display")
    root = x.XDefaultRootWindow(display)
    wm_state = x.XInternAtom(display, b"WM_STATE", 0)
    x.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY_MASK)
    x.XFlush(display)

    def set_state(window, state):
        value = (ctypes.c_long * 2)(state, 0)  # the state, and no icon window
        x.XChangeProperty(display, window, wm_state, wm_state, 32, PROP_MODE_REPLACE,
                          ctypes.cast(value, ctypes.c_void_p), 2)
        x.XFlush(display)

    event = XEvent()
    while True:
        x.XNextEvent(display, ctypes.byref(event))
        e = event.any
        if e.type == MAP_NOTIFY and not e.flag:
            set_state(e.window, NORMAL_STATE)
        elif e.type == UNMAP_NOTIFY:
            set_state(e.window, WITHDRAWN_STATE)


if __name__ == "__main__":
    main()
