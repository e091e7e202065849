"""Drives the real receiver under Wine and Xvfb: starts and stops it, reads its
window (geometry, pixels, text by OCR) and talks to it as a sender would.

Needs DISPLAY and a running wineserver (scripts/windows-tests.sh provides
both) and RECEIVER_EXE. Port 9595 is fixed, so run in a network namespace of
the test run's own: nothing else may listen there.
"""

import base64
import hashlib
import os
import re
import socket
import struct
import subprocess
import time
import unittest
import zlib

WINDOW_TITLE = "Orvessa Receiver for Windows"
PORT = 9595
WIRED_SOURCE = "127.0.0.1"
WIFI_SOURCE = "127.0.0.2"  # any source but 127.0.0.1 counts as Wi-Fi

INITIAL_STATUS = "Waiting for device connection (Wired USB or Wi-Fi)..."
WIRED_CONNECTED = "Device Connected over Wired USB Cable!"
WIFI_CONNECTED = "Device Connected over Wi-Fi Network!"
WIRED_PAIRED = "Paired & Ready! Device: iPhone/iPad (Wired USB)"
WIFI_PAIRED = "Paired & Ready! Device: Mobile (Wi-Fi)"
PORT_IN_USE = "Port 9595 is in use by another program. Retrying..."

PAIRED_REPLY = b'\x81\x33{"type":"paired","data":{"sessionId":"ov-win-100"}}'

BACKGROUND = (0x0F, 0x17, 0x2A)
PANEL = (0x1E, 0x29, 0x3B)
BOX = (0x0F, 0x17, 0x2A)

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
RFC_EXAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ=="

# How long a close may take before a helper calls it hung. The window goes in
# tens of milliseconds (the tests that measure it hold their own bound); this
# one only keeps a broken close from hanging a test.
EXIT_BOUND = 5.0


def wait_for(condition, timeout, interval=0.05, what="condition"):
    """Polls condition() until it returns something truthy, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run(args, input_bytes=None, timeout=30):
    return subprocess.run(args, input=input_bytes, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=timeout, check=True).stdout


def visible_windows(title=WINDOW_TITLE):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
    return [int(w) for w in found.stdout.split()]


def port_listening(port=PORT):
    """True when a TCP socket listens on the port, seen from /proc: unlike a
    probe connection, this does not count as a sender."""
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            if fields[1].endswith(f":{port:04X}") and fields[3] == "0A":
                return True
    return False


# ---------------------------------------------------------------------------
# The receiver process and its window


class Receiver:
    """One receiver process. start() returns once its window is painted and,
    unless told otherwise, its port listens."""

    def __init__(self, exe=None):
        self.exe = exe or os.environ["RECEIVER_EXE"]
        self.process = None
        self.window = None

    def start(self, wait_listening=True, timeout=30, beside=None):
        """beside: a receiver already running, whose window is not this one's."""
        others = [beside.window] if beside else []
        if [w for w in visible_windows() if w not in others]:
            raise AssertionError("a receiver window is already open: an earlier run did not end")
        self.process = subprocess.Popen(["wine", self.exe], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def window_shown():
            if self.process.poll() is not None:
                raise AssertionError(f"receiver exited early with {self.process.returncode}")
            windows = [w for w in visible_windows() if w not in others]
            return windows[0] if len(windows) == 1 else None

        try:
            self.window = wait_for(window_shown, timeout, what="the receiver window")
            # The window maps before its first paint reaches the screen.
            wait_for(lambda: self.capture().pixel(5, 5) == BACKGROUND, timeout,
                     what="the first paint")
            if wait_listening:
                wait_for(port_listening, timeout, what=f"a listener on port {PORT}")
        except BaseException:
            self.process.kill()
            self.process.wait(timeout=10)
            raise
        return self

    def close(self, bound=EXIT_BOUND):
        """Closes the window with Alt+F4 (WM_CLOSE) and returns (exit code,
        seconds taken); the exit code is None if the process outlived bound."""
        started = time.monotonic()
        subprocess.run(["xdotool", "key", "--window", str(self.window), "alt+F4"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        try:
            code = self.process.wait(timeout=bound)
        except subprocess.TimeoutExpired:
            code = None
        return code, time.monotonic() - started

    def stop(self):
        """Ends the process however it takes; for clean-up."""
        if self.process is None or self.process.poll() is not None:
            return
        code, _ = self.close()
        if code is None:
            self.process.kill()
            self.process.wait(timeout=10)

    # Window ---------------------------------------------------------------

    def geometry(self):
        """(x, y, width, height) of the client area on the root window."""
        info = run(["xwininfo", "-id", str(self.window)]).decode()

        def field(name):
            return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))

        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def title(self):
        return run(["xdotool", "getwindowname", str(self.window)]).decode().rstrip("\n")

    def resize(self, width, height, timeout=10):
        subprocess.run(["xdotool", "windowsize", str(self.window), str(width), str(height)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        wait_for(lambda: self.geometry()[2:] == (width, height), timeout,
                 what=f"client size {width}x{height}")

    def capture(self):
        x, y, w, h = self.geometry()
        pixels = run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage",
                      "-depth", "8", "rgb:-"])
        return Screen(w, h, pixels)

    def ocr(self, rect, dpi=96):
        """Reads one line of text in a client rectangle (x, y, w, h), drawn at
        `dpi`: enlarged to the size that reads best, four times 96 DPI's."""
        x0, y0, _, _ = self.geometry()
        x, y, w, h = rect
        png = run(["import", "-window", "root", "-crop", f"{w}x{h}+{x0 + x}+{y0 + y}", "+repage",
                   "-colorspace", "Gray", "-negate", "-resize", f"{400 * 96 / dpi:g}%", "-depth", "8", "png:-"])
        text = run(["tesseract", "stdin", "-", "--psm", "7"], input_bytes=png)
        return text.decode("utf-8", "replace").strip()

    def centre_x(self):
        return self.geometry()[2] // 2

    def status_rect(self):
        return (self.centre_x() - 260, 440, 520, 30)

    def title_rect(self):
        return (self.centre_x() - 260, 65, 520, 30)

    def code_rect(self):
        return (self.centre_x() - 260, 140, 520, 60)

    def status(self):
        return self.ocr(self.status_rect())

    def wait_for_status(self, expected, timeout=5.0):
        """Polls the status line until OCR reads exactly `expected`."""
        seen = []

        def matches():
            seen.append(self.status())
            return seen[-1] == expected

        try:
            wait_for(matches, timeout, interval=0.1, what=f"status {expected!r}")
        except AssertionError:
            raise AssertionError(f"status never read {expected!r}; last read {seen[-1]!r}") from None

    def assert_status_holds(self, expected, duration=1.0):
        """The status reads `expected` throughout `duration` seconds. For what
        must *not* happen: a status change shows within about 0.7 s."""
        start = time.monotonic()
        while True:
            began = time.monotonic()
            text = self.status()
            if text != expected:
                raise AssertionError(f"status changed to {text!r}, expected it to stay {expected!r}")
            if began - start >= duration:
                return

    # Process ---------------------------------------------------------------

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def memory(self):
        """Resident and peak resident memory of the exe's Wine process, in KiB.
        `wine` execs into the program, so the process we started is it."""
        values = {}
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0])
        return {"rss": values["VmRSS"], "peak": values["VmHWM"]}

    def reset_peak_memory(self):
        """Makes the peak resident memory start again from the current one."""
        with open(f"/proc/{self.process.pid}/clear_refs", "w") as refs:
            refs.write("5")

    def cpu_seconds(self):
        """CPU time the exe's Wine process has used so far, all its threads."""
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def settled_cpu_seconds(self, timeout=10.0):
        """cpu_seconds() once the process has used none for a moment: the work
        that was under way is done."""
        last = [self.cpu_seconds()]

        def still():
            time.sleep(0.3)
            now = self.cpu_seconds()
            done, last[0] = now == last[0], now
            return done
        wait_for(still, timeout, interval=0, what="the receiver to go idle")
        return last[0]

    def open_files(self):
        """File descriptors of the Wine process: sockets, pipes, mappings."""
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))


def screen_size():
    """(width, height) of the X screen: the one monitor Wine reports."""
    info = run(["xwininfo", "-root"]).decode()
    return (int(re.search(r"Width:\s+(\d+)", info).group(1)),
            int(re.search(r"Height:\s+(\d+)", info).group(1)))


def set_log_pixels(dpi):
    """The DPI that programs started from now on in this Wine prefix are told
    (HKCU\\Control Panel\\Desktop, LogPixels); 96 is the default."""
    run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
         "/d", str(dpi), "/f"])


def scaled(value, dpi):
    """A length of the 96-DPI layout at `dpi`: rounded, halves away from zero."""
    product = abs(value) * dpi
    magnitude = (product + 48) // 96
    return magnitude if value >= 0 else -magnitude


def window_facts(title=WINDOW_TITLE):
    """What Windows reports of the window with this title: class, style,
    outer and client size (see window_probe.cpp)."""
    out = run(["wine", os.environ["WINDOW_PROBE_EXE"], title]).decode()
    return dict(line.strip().split("=", 1) for line in out.splitlines() if "=" in line)


def process_counts(title=WINDOW_TITLE):
    """What Windows counts of the process owning the window (see
    process_probe.cpp): {name: int, or None where the platform can't say}."""
    out = run(["wine", os.environ["PROCESS_PROBE_EXE"], title]).decode()
    counts = {}
    for line in out.splitlines():
        if "=" in line:
            name, _, value = line.strip().partition("=")
            counts[name] = int(value) if value.isdigit() else None
    return counts


class SharedReceiverTest(unittest.TestCase):
    """One receiver for all tests of a class: each start costs about a second.
    Tests must not depend on each other's order."""

    @classmethod
    def setUpClass(cls):
        cls.receiver = Receiver().start()
        cls.addClassCleanup(cls.receiver.stop)


class Screen:
    """RGB pixels of the client area, as captured."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])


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
# Test images, made at test time


def make_image(width, height, corners, fmt, noise=False, quality=92):
    """An image whose four corner regions (a third of each side) are solid
    colours; the rest is mid grey, or random colour noise, which makes a JPEG
    large. Returns the encoded bytes."""
    tl, tr, bl, br = corners
    bw, bh = width // 3, height // 3

    def rect(colour, x0, y0):
        return ["-fill", "rgb(%d,%d,%d)" % colour,
                "-draw", f"rectangle {x0},{y0} {x0 + bw - 1},{y0 + bh - 1}"]

    args = ["convert", "-size", f"{width}x{height}", "xc:rgb(128,128,128)"]
    if noise:
        args += ["-seed", "7", "+noise", "Random"]
    args += rect(tl, 0, 0) + rect(tr, width - bw, 0)
    args += rect(bl, 0, height - bh) + rect(br, width - bw, height - bh)
    if fmt == "jpeg":
        args += ["-quality", str(quality)]
    args += [f"{fmt}:-"]
    return run(args)


def deflate_zeros(count):
    """zlib data for `count` zero bytes, made a megabyte at a time."""
    packer = zlib.compressobj(9)
    block = bytes(1 << 20)
    parts = []
    while count > 0:
        parts.append(packer.compress(block[:min(count, len(block))]))
        count -= len(block)
    parts.append(packer.flush())
    return b"".join(parts)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bytes(width, height, idat):
    """A greyscale PNG with the given compressed pixel data, built by hand so
    that it may declare any size."""
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))


def png_of_zeros(width, height):
    """A black greyscale PNG whose rows all decode: a bomb when large."""
    return png_bytes(width, height, deflate_zeros((width + 1) * height))


def tiff_of_zeros(width, height):
    """A black 8-bit greyscale TIFF in one deflate-compressed strip."""
    strip = deflate_zeros(width * height)
    # (tag, type: 3 short or 4 long, value); 273 is the strip's offset.
    fields = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 8), (262, 3, 1),
              (273, 4, None), (277, 3, 1), (278, 4, height), (279, 4, len(strip))]
    strip_at = 8 + 2 + 12 * len(fields) + 4
    ifd = struct.pack("<H", len(fields))
    for tag, kind, value in fields:
        value = strip_at if value is None else value
        # A short sits in the first two bytes of the four-byte value field.
        field = struct.pack("<H", value) + b"\x00\x00" if kind == 3 else struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, 1) + field
    return b"II*\x00" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + strip


def icon_holding(png):
    """An icon file whose one image is the given PNG: its directory can only
    say "256 or more" of the size."""
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 22) + png


def jpeg_declaring(jpeg, width, height, junk=b""):
    """The JPEG with its frame header's size replaced, and `junk` put right
    before that header, where decoders skip it."""
    at = jpeg.index(b"\xff\xc0")
    data = bytearray(jpeg)
    struct.pack_into(">HH", data, at + 5, height, width)
    return bytes(data[:at]) + junk + bytes(data[at:])


# ---------------------------------------------------------------------------
# Sender


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode() + WS_GUID).digest()).decode()


def upgrade_request(key=None, host="127.0.0.1:9595"):
    lines = ["GET / HTTP/1.1", f"Host: {host}", "Upgrade: websocket", "Connection: Upgrade"]
    if key is not None:
        lines.append(f"Sec-WebSocket-Key: {key}")
    lines.append("Sec-WebSocket-Version: 13")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def ws_frame(opcode, payload, mask=True):
    """One final frame as a client sends it: masked with a fresh random key."""
    n = len(payload)
    bit = 0x80 if mask else 0
    head = bytes([0x80 | opcode])
    if n < 126:
        head += bytes([bit | n])
    elif n < 1 << 16:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    if not mask:
        return head + payload
    key = os.urandom(4)
    # XOR as one big integer: a byte loop takes seconds for a frame of a megabyte.
    stream = (key * (n // 4 + 1))[:n]
    body = (int.from_bytes(payload, "big") ^ int.from_bytes(stream, "big")).to_bytes(n, "big")
    return head + key + body


def ws_header(opcode, length, mask_key=b"\x00\x00\x00\x00"):
    """A final masked frame's header declaring `length`, whatever that is:
    with the 64-bit length field once it is past 16 bits."""
    head = bytes([0x80 | opcode])
    if length < 126:
        head += bytes([0x80 | length])
    elif length < 1 << 16:
        head += bytes([0x80 | 126]) + struct.pack(">H", length)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", length)
    return head + mask_key


def private_network_namespace():
    """True when this test runs in a network namespace of its own (as
    scripts/run-tests.sh arranges when run as root), where packet filter
    rules can touch nothing else on the machine."""
    if os.environ.get("RECEIVER_PRIVATE_NS") != "1":
        return False
    # The machine's own namespace always has more than a loopback device.
    with open("/proc/self/net/dev") as devices:
        names = {line.split(":")[0].strip() for line in devices if ":" in line}
    return names == {"lo"}


class PacketCut:
    """Drops every packet to and from one address, as when a phone loses
    Wi-Fi: no close, no reset, nothing. `rules` (iptables rule arguments)
    drops something else instead. Use only in a private namespace."""

    def __init__(self, address=None, rules=None):
        self.rules = rules or [["INPUT", "-s", address, "-j", "DROP"],
                               ["INPUT", "-d", address, "-j", "DROP"]]
        self.added = []

    def __enter__(self):
        try:
            for rule in self.rules:
                run(["iptables", "-A", *rule])
                self.added.append(rule)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        while self.added:
            run(["iptables", "-D", *self.added.pop()])


def connection_cut(sender):
    """A PacketCut of the sender's one connection (matched by its port), so
    that a new connection from the same address gets through: a phone whose
    old connection broke and that has connected again."""
    port = str(sender.sock.getsockname()[1])
    return PacketCut(rules=[["INPUT", "-p", "tcp", "--sport", port, "-j", "DROP"],
                            ["INPUT", "-p", "tcp", "--dport", port, "-j", "DROP"]])


def receiver_queues(sender):
    """(bytes the receiver has sent on the sender's connection and not yet
    seen acknowledged, bytes it has not yet read), from /proc/net/tcp; None
    once the receiver's end is no longer an open connection."""
    address, port = sender.sock.getsockname()
    remote = "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(address))[0], port)
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            established = fields[3] == "01"
            if fields[1].endswith(":%04X" % PORT) and fields[2] == remote and established:
                tx, rx = fields[4].split(":")
                return int(tx, 16), int(rx, 16)
    return None


def receiver_end_open(local):
    """True while the receiver's end of the connection from `local` (address,
    port) is open: in the backlog or taken, whether or not the peer has closed
    its side. False once the receiver has closed it."""
    address, port = local
    remote = "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(address))[0], port)
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            fields = row.split()
            # 01 established, 08 close-wait: the peer has closed, we have not.
            if fields[1].endswith(":%04X" % PORT) and fields[2] == remote and fields[3] in ("01", "08"):
                return True
    return False


def crash_dialogs():
    """Wine's debugger processes: Wine starts one when a program crashes."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if b"winedbg" in cmdline.read().lower():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def pair_message(code="123456"):
    return '{"type":"pair","code":"%s"}' % code


def frame_message(image_bytes):
    return '{"type":"frame","image":"%s"}' % base64.b64encode(image_bytes).decode()


class Sender:
    """A TCP connection to the receiver that behaves like a standard WebSocket
    client: random Sec-WebSocket-Key, verified accept value, every frame masked
    with a random key. source picks the address the receiver sees."""

    def __init__(self, source=WIRED_SOURCE, timeout=5.0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            self.sock.bind((source, 0))
            self.sock.settimeout(timeout)
            # The listener takes every IPv4 address; a Wi-Fi phone dials the PC's own.
            self.sock.connect((source, PORT))
        except OSError:
            self.sock.close()
            raise
        self.connected_at = time.monotonic()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    def send_raw(self, data, pieces=1, pause=0.0):
        """Writes data in `pieces` writes of about equal size, pausing between."""
        size = max(1, -(-len(data) // pieces))
        for i in range(0, len(data), size):
            if i and pause:
                time.sleep(pause)
            self.sock.sendall(data[i:i + size])

    def recv_exact(self, n, timeout=5.0):
        deadline = time.monotonic() + timeout
        data = b""
        while len(data) < n:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"got {len(data)} of {n} bytes before the time-out: {data[:80]!r}")
            self.sock.settimeout(remaining)
            try:
                piece = self.sock.recv(n - len(data))
            except socket.timeout:
                continue
            if not piece:
                raise AssertionError(f"connection closed after {len(data)} of {n} bytes: {data[:80]!r}")
            data += piece
        return data

    def recv_until(self, marker, limit=8192, timeout=5.0):
        deadline = time.monotonic() + timeout
        data = b""
        while marker not in data:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or len(data) > limit:
                raise AssertionError(f"no {marker!r} in {data[:200]!r}")
            self.sock.settimeout(remaining)
            try:
                piece = self.sock.recv(limit)
            except socket.timeout:
                continue
            if not piece:
                raise AssertionError(f"connection closed before {marker!r}: {data[:200]!r}")
            data += piece
        return data

    def wait_closed(self, timeout=5.0):
        """Waits for the receiver to end the connection without sending a byte;
        returns the seconds since connecting."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"connection still open after {timeout} s")
            self.sock.settimeout(remaining)
            try:
                piece = self.sock.recv(4096)
            except socket.timeout:
                continue
            except ConnectionResetError:
                return time.monotonic() - self.connected_at
            if piece:
                raise AssertionError(f"expected the connection to close, got {piece[:80]!r}")
            return time.monotonic() - self.connected_at

    def finish(self, timeout=5.0):
        """Ends our side (if the receiver has not already ended the connection)
        and returns whatever it still sent before closing its end."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        deadline = time.monotonic() + timeout
        data = b""
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"connection still open after {timeout} s; got {data[:80]!r}")
            self.sock.settimeout(remaining)
            try:
                piece = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                return data
            if not piece:
                return data
            data += piece

    def assert_silent(self, duration):
        """Nothing arrives (and the connection stays open) for `duration` s."""
        self.sock.settimeout(duration)
        try:
            piece = self.sock.recv(4096)
        except socket.timeout:
            return
        raise AssertionError(f"expected silence, got {piece[:80]!r}")

    def leave(self, timeout=5.0):
        """Ends the connection from our side and waits until the receiver has
        closed its end too, so it has seen the sender leave."""
        self.sock.shutdown(socket.SHUT_WR)
        self.wait_closed(timeout)
        self.close()

    # WebSocket ------------------------------------------------------------

    def handshake(self, key=None):
        """Sends an upgrade request with a fresh random key (or `key`) and
        checks the 101 reply as a client must; returns the reply bytes."""
        key = key or base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(upgrade_request(key))
        reply = self.recv_until(b"\r\n\r\n")
        head = reply[:reply.index(b"\r\n\r\n") + 4]
        if reply != head:
            raise AssertionError(f"bytes after the 101 reply: {reply[len(head):][:80]!r}")
        lines = head.decode("latin-1").split("\r\n")
        if lines[0] != "HTTP/1.1 101 Switching Protocols":
            raise AssertionError(f"not a 101 reply: {head!r}")
        headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
        if headers.get("sec-websocket-accept") != accept_value(key):
            raise AssertionError(f"accept value {headers.get('sec-websocket-accept')!r} does not match "
                                 f"key {key!r} (expected {accept_value(key)!r})")
        return head

    def send_frame(self, opcode, payload, pieces=1, mask=True):
        self.send_raw(ws_frame(opcode, payload, mask=mask), pieces=pieces)

    def send_text(self, message, pieces=1):
        self.send_frame(0x1, message.encode(), pieces=pieces)

    def recv_frame(self, timeout=5.0):
        """(opcode, payload) of the next frame from the receiver, which must
        not be masked."""
        b0, b1 = self.recv_exact(2, timeout)
        if b1 & 0x80:
            raise AssertionError("the receiver masked a frame")
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.recv_exact(2, timeout))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.recv_exact(8, timeout))[0]
        return b0, self.recv_exact(n, timeout) if n else b""

    def ping(self, payload=b"sync"):
        """Round trip: everything sent before has been taken in when it returns,
        and nothing was sent to us in between."""
        self.send_frame(0x9, payload)
        got = self.recv_frame()
        if got != (0x8A, payload):
            raise AssertionError(f"expected a pong with {payload!r}, got {got!r}")

    def pair(self, code="123456"):
        self.send_text(pair_message(code))
        reply = self.recv_exact(len(PAIRED_REPLY))
        if reply != PAIRED_REPLY:
            raise AssertionError(f"paired reply {reply!r}")

    def send_image(self, image_bytes, pieces=1):
        self.send_text(frame_message(image_bytes), pieces=pieces)


# ---------------------------------------------------------------------------
# The frame counter's marker (bench/live/marker.h; the browser sender's test
# pattern draws it too): six blocks in a row, each a corner of the RGB cube,
# coding the frame's number in base 8, low digit first, and a check digit.


def marker_block_side(image_w):
    return max(16, image_w // 20 // 16 * 16)


def read_marker(screen, image_w, image_h):
    """The frame number in the marker of a frame of image_w x image_h shown
    fitted into the captured client area, or None where no valid marker shows."""
    x, y, w, h = fit_rect(screen.width, screen.height, image_w, image_h)
    sx, sy = w / image_w, h / image_h
    side = marker_block_side(image_w)
    row = y + round(side * 1.5 * sy)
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
