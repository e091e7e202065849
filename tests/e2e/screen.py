"""The screen as the X server shows it: capturing a rectangle of the root
window (Xlib's XGetImage through ctypes, the one way Python here reads the
screen), pixel checks, reading text by OCR, where a frame is drawn and the
frame counter's marker in it.
"""

import ctypes
import ctypes.util
import struct
import threading
import time

from util import run, wait_for

# The pairing screen's colours.
BACKGROUND = (0x0F, 0x17, 0x2A)
PANEL = (0x1E, 0x29, 0x3B)
BOX = (0x0F, 0x17, 0x2A)


# ---------------------------------------------------------------------------
# Capture


class XError(Exception):
    """The X server refused a capture, or there is no X server."""


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte),
                ("request_code", ctypes.c_ubyte), ("minor_code", ctypes.c_ubyte)]


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))
_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(-1).value

# One connection for the process; the lock makes each capture and the error
# it may raise one step, whatever thread asks.
_lock = threading.Lock()
_x = {}
_errors = []


@_ErrorHandler
def _on_x_error(display, event):
    # Xlib's own handler would end the process on a bad request.
    _errors.append((event.contents.error_code, event.contents.request_code))
    return 0


def _xlib():
    """(library, display, root window), opened on first use."""
    if not _x:
        path = ctypes.util.find_library("X11")
        if not path:
            raise XError("no libX11")
        x11 = ctypes.CDLL(path)
        x11.XInitThreads()
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler(_on_x_error)
        display = x11.XOpenDisplay(None)
        if not display:
            raise XError("cannot open the X display (is DISPLAY set?)")
        _x.update(x11=x11, display=display, root=x11.XDefaultRootWindow(display))
    return _x["x11"], _x["display"], _x["root"]


def screen_size():
    """(width, height) of the X screen: the one monitor Wine reports."""
    with _lock:
        x11, display, _ = _xlib()
        number = x11.XDefaultScreen(display)
        return x11.XDisplayWidth(display, number), x11.XDisplayHeight(display, number)


def _grab(x11, display, root, x, y, width, height):
    """Rows of RGB bytes of a rectangle that lies on the screen."""
    del _errors[:]
    image = x11.XGetImage(display, root, x, y, width, height, _ALL_PLANES, _ZPIXMAP)
    if not image:
        raise XError(f"XGetImage of {width}x{height}+{x}+{y} failed: (error, request) {_errors}")
    try:
        info = image.contents
        if info.bits_per_pixel != 32 or info.byte_order != 0:
            raise XError(f"{info.bits_per_pixel}-bit pixels, byte order {info.byte_order}: "
                         "only 32-bit BGRX is read")
        stride = info.bytes_per_line
        data = ctypes.string_at(info.data, stride * height)
    finally:
        x11.XFree(image.contents.data)
        x11.XFree(image)
    if stride != width * 4:
        data = b"".join(data[r * stride:r * stride + width * 4] for r in range(height))
    rgb = bytearray(width * height * 3)
    rgb[0::3] = data[2::4]
    rgb[1::3] = data[1::4]
    rgb[2::3] = data[0::4]
    rgb = bytes(rgb)
    line = width * 3
    return [rgb[r * line:(r + 1) * line] for r in range(height)]


def capture(x, y, width, height, rows=None):
    """The rectangle (x, y, width, height) of the screen, as a Screen in the
    rectangle's own coordinates: every row, or only `rows` (numbers within
    the rectangle), each read on its own. What lies off the screen reads
    black."""
    wanted = range(height) if rows is None else rows
    got = {}
    with _lock:
        x11, display, root = _xlib()
        number = x11.XDefaultScreen(display)
        screen_w, screen_h = x11.XDisplayWidth(display, number), x11.XDisplayHeight(display, number)
        left, right = max(x, 0), min(x + width, screen_w)
        pad_left, pad_right = bytes(3 * (left - x)), bytes(3 * (x + width - right))
        spans = []  # (first row, count) within the rectangle
        if rows is None:
            top, bottom = max(y, 0), min(y + height, screen_h)
            if top < bottom:
                spans.append((top - y, bottom - top))
        else:
            spans = [(r, 1) for r in rows if 0 <= y + r < screen_h]
        if left < right:
            for first, count in spans:
                for i, row in enumerate(_grab(x11, display, root, left, y + first, right - left, count)):
                    got[first + i] = pad_left + row + pad_right
    black = bytes(3 * width)
    return Screen(width, height, {r: got.get(r, black) for r in wanted})


class Screen:
    """RGB pixels of a captured rectangle, in its own coordinates."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows  # {y: the row's RGB bytes}

    def row(self, y):
        return self.rows[y]

    def pixel(self, x, y):
        i = x * 3
        return tuple(self.rows[y][i:i + 3])

    def rgb(self):
        """All the rows' bytes, top to bottom."""
        return b"".join(self.rows[y] for y in range(self.height))


def ocr(x, y, width, height, dpi=96):
    """Reads one line of text in a rectangle of the screen, drawn at `dpi`:
    enlarged to the size that reads best, four times 96 DPI's."""
    shot = capture(x, y, width, height)
    png = run(["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-",
               "-colorspace", "Gray", "-negate", "-resize", f"{400 * 96 / dpi:g}%", "-depth", "8", "png:-"],
              input_bytes=shot.rgb())
    text = run(["tesseract", "stdin", "-", "--psm", "7"], input_bytes=png)
    return text.decode("utf-8", "replace").strip()


def wait_for_text(read, expected, timeout, interval=0.1, what="text"):
    """Polls read() (OCR of a line) until it returns exactly `expected`."""
    seen = []

    def matches():
        seen.append(read())
        return seen[-1] == expected

    try:
        wait_for(matches, timeout, interval=interval, what=f"{what} {expected!r}")
    except AssertionError:
        raise AssertionError(f"the {what} never read {expected!r}; last read {seen[-1]!r}") from None


def scaled(value, dpi):
    """A length of the 96-DPI layout at `dpi`: rounded, halves away from zero."""
    product = abs(value) * dpi
    magnitude = (product + 48) // 96
    return magnitude if value >= 0 else -magnitude


# ---------------------------------------------------------------------------
# Pixel checks: `receiver` is anything with a capture() of its client area.


# The pairing screen's panel and mode box, at 96 DPI: left (from the centre
# x), top, width, height. Fills are anti-aliased at their edges: samples sit
# 3 px inside and 2 px outside.
PANEL_RECT = (-280, 40, 560, 480)
BOX_RECT = (-240, 245, 480, 160)
_IN, _OUT = 3, 2


def pairing_layout_samples(c, dpi=96):
    """Pixels just inside and outside the panel's and the mode box's edges
    for centre x c, at `dpi`, away from every text."""
    s = lambda v: scaled(v, dpi)

    def edges(rect):
        left, top, width, height = rect
        return c + s(left), c + s(left) + s(width), s(top), s(top) + s(height)  # right, bottom exclusive

    panel_l, panel_r, panel_t, panel_b = edges(PANEL_RECT)
    box_l, box_r, box_t, box_b = edges(BOX_RECT)
    beside_lines = s(300)  # between the box's edge and the panel's, beside the mode lines
    under_lines = box_b - 1 - _IN  # inside the box, under its last line of text
    return [
        ("background, top left", 5, 5, BACKGROUND),
        ("background left of panel", panel_l - _OUT, beside_lines, BACKGROUND),
        ("panel at its left edge", panel_l + _IN, beside_lines, PANEL),
        ("panel at its right edge", panel_r - 1 - _IN, beside_lines, PANEL),
        ("background right of panel", panel_r - 1 + _OUT, beside_lines, BACKGROUND),
        ("background above panel", c, panel_t - _OUT, BACKGROUND),
        ("panel at its top edge", c, panel_t + _IN, PANEL),
        ("panel at its bottom edge", c, panel_b - 1 - _IN, PANEL),
        ("background below panel", c, panel_b - 1 + _OUT, BACKGROUND),
        ("panel left of box", box_l - _OUT, beside_lines, PANEL),
        ("box at its left edge", box_l + _IN, under_lines, BOX),
        ("box at its right edge", box_r - 1 - _IN, under_lines, BOX),
        ("panel right of box", box_r - 1 + _OUT, beside_lines, PANEL),
        ("panel above box", c, box_t - _OUT, PANEL),
        ("box at its top edge", c, box_t + _IN, BOX),
        ("box under its text", c, under_lines, BOX),
        ("panel below box", c, box_b - 1 + _OUT, PANEL),
    ]


def close_to(actual, expected, tolerance):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def mismatches(screen, samples, tolerance):
    """samples: [(name, x, y, rgb)]. Returns a description of each pixel off by
    more than the tolerance in some channel."""
    wrong = []
    for name, x, y, rgb in samples:
        got = screen.pixel(x, y)
        if not close_to(got, rgb, tolerance):
            wrong.append(f"{name} at ({x},{y}): got {got}, expected {rgb}")
    return wrong


def wait_for_pixels(receiver, samples, tolerance, timeout=5.0):
    """Polls captures until every sample matches; returns the last capture."""
    last = []

    def all_match():
        screen = receiver.capture()
        last[:] = mismatches(screen, samples, tolerance)
        return screen if not last else None

    try:
        return wait_for(all_match, timeout, interval=0.1, what="pixels")
    except AssertionError:
        raise AssertionError("pixels never matched: " + "; ".join(last)) from None


def assert_pixels_hold(receiver, samples, tolerance, duration=1.0):
    """Every sample matches in each capture for `duration` seconds."""
    start = time.monotonic()
    while True:
        began = time.monotonic()
        wrong = mismatches(receiver.capture(), samples, tolerance)
        if wrong:
            raise AssertionError("pixels changed: " + "; ".join(wrong))
        if began - start >= duration:
            return


# ---------------------------------------------------------------------------
# Frame geometry


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def fit_rect(client_w, client_h, image_w, image_h):
    """Where a frame is drawn: single-precision scale, drawn size truncated,
    integer halving of the margins. Python's double product or quotient of two
    singles, rounded once to single, is the single-precision result."""
    sx = f32(f32(client_w) / f32(image_w))
    sy = f32(f32(client_h) / f32(image_h))
    s = sy if sy < sx else sx
    dw = int(f32(f32(image_w) * s))
    dh = int(f32(f32(image_h) * s))
    return (int((client_w - dw) / 2), int((client_h - dh) / 2), dw, dh)


# Wine's GDI+ blends a scaled image's outermost row and column into the
# background and may leave its first rows unpainted: sample this far inside.
INSIDE = 3


def frame_samples(rect, corners):
    """Samples for a frame drawn at rect whose four corner regions are solid
    colours (top-left, top-right, bottom-left, bottom-right), and for the
    background just outside each edge that has a margin. In an 832x573 client
    the margin samples fall where the pairing screen's panel would show."""
    x, y, w, h = rect
    tl, tr, bl, br = corners
    left, right, top, bottom = x + INSIDE, x + w - 1 - INSIDE, y + INSIDE, y + h - 1 - INSIDE
    samples = [("frame top-left", left, top, tl), ("frame top-right", right, top, tr),
               ("frame bottom-left", left, bottom, bl), ("frame bottom-right", right, bottom, br)]
    if y > 0:
        samples.append(("margin above", x + w // 2, y - 1, BACKGROUND))
        samples.append(("margin below", x + w // 2, y + h, BACKGROUND))
    if x > 0:
        # Above the mode box, which has the background's colour.
        samples.append(("margin left", x - 1, y + h // 5, BACKGROUND))
        samples.append(("margin right", x + w, y + h // 5, BACKGROUND))
    return samples


# ---------------------------------------------------------------------------
# The frame counter's marker (bench/live/marker.h; the browser sender's test
# pattern draws it too): six blocks in a row, each a corner of the RGB cube,
# coding the frame's number in base 8, low digit first, and a check digit.


def marker_block_side(image_w):
    return max(16, image_w // 20 // 16 * 16)


def marker_row(client_w, client_h, image_w, image_h):
    """The client row through the marker of a frame of image_w x image_h."""
    _, y, _, h = fit_rect(client_w, client_h, image_w, image_h)
    return y + round(marker_block_side(image_w) * 1.5 * (h / image_h))


def read_marker(screen, image_w, image_h):
    """The frame number in the marker of a frame of image_w x image_h shown
    fitted into the captured client area, or None where no valid marker shows."""
    x, y, w, h = fit_rect(screen.width, screen.height, image_w, image_h)
    sx = w / image_w
    side = marker_block_side(image_w)
    row = marker_row(screen.width, screen.height, image_w, image_h)
    codes = []
    for b in range(6):
        centre = side * (1 + b) + side / 2
        block = set()
        for k in (-1, 0, 1):
            r, g, bl = screen.pixel(x + round((centre + k * side / 4) * sx), row)
            levels = [0 if v < 90 else 1 if v > 165 else None for v in (r, g, bl)]
            if None in levels:
                return None
            block.add(levels[0] | levels[1] << 1 | levels[2] << 2)
        if len(block) != 1:
            return None
        codes.append(block.pop())
    if (3 + sum(codes[:5])) & 7 != codes[5]:
        return None
    return sum(code * 8 ** i for i, code in enumerate(codes[:5]))
