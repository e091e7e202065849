"""The receiver process and its window under Wine: starting, closing and
stopping it, the window's geometry, the status texts it shows and reading
them back, what Windows and Linux report of the process (window facts,
object counts, memory, CPU, crash dialogs), and the DPI a new one is told.

Needs DISPLAY and a running wineserver (scripts/windows-tests.sh provides
both) and RECEIVER_EXE. Port 9595 is fixed, so run in a network namespace of
the test run's own: nothing else may listen there.
"""

import os
import re
import subprocess
import time
import unittest

import screen
from screen import BACKGROUND
from util import run, tcp_table, wait_for

WINDOW_TITLE = "Orvessa Receiver for Windows"
PORT = 9595

INITIAL_STATUS = "Waiting for device connection (Wired USB or Wi-Fi)..."
WIRED_CONNECTED = "Device Connected over Wired USB Cable!"
WIFI_CONNECTED = "Device Connected over Wi-Fi Network!"
WIRED_PAIRED = "Paired & Ready! Device: iPhone/iPad (Wired USB)"
WIFI_PAIRED = "Paired & Ready! Device: Mobile (Wi-Fi)"
PORT_IN_USE = "Port 9595 is in use by another program. Retrying..."

# How long a close may take before a helper calls it hung. The window goes in
# tens of milliseconds (the tests that measure it hold their own bound); this
# one only keeps a broken close from hanging a test.
EXIT_BOUND = 5.0


def visible_windows(title=WINDOW_TITLE):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
    return [int(w) for w in found.stdout.split()]


def window_geometry(window):
    """(x, y, width, height) of a window's client area on the root window."""
    info = run(["xwininfo", "-id", str(window)]).decode()

    def field(name):
        return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))

    return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
            field("Width"), field("Height"))


def port_listening(port=PORT):
    """True when a TCP socket listens on the port, seen from /proc: unlike a
    probe connection, this does not count as a sender."""
    return any(fields[1].endswith(f":{port:04X}") and fields[3] == "0A" for fields in tcp_table())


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
        return window_geometry(self.window)

    def title(self):
        return run(["xdotool", "getwindowname", str(self.window)]).decode().rstrip("\n")

    def resize(self, width, height, timeout=10):
        subprocess.run(["xdotool", "windowsize", str(self.window), str(width), str(height)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        wait_for(lambda: self.geometry()[2:] == (width, height), timeout,
                 what=f"client size {width}x{height}")

    def capture(self):
        """The client area's pixels (a screen.Screen)."""
        return screen.capture(*self.geometry())

    def ocr(self, rect, dpi=96):
        """Reads one line of text in a client rectangle (x, y, w, h), drawn at
        `dpi` (see screen.ocr)."""
        x0, y0, _, _ = self.geometry()
        x, y, w, h = rect
        return screen.ocr(x0 + x, y0 + y, w, h, dpi)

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
        screen.wait_for_text(self.status, expected, timeout, what="status")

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


class SharedReceiverTest(unittest.TestCase):
    """One receiver for all tests of a class: each start costs about a second.
    Tests must not depend on each other's order."""

    @classmethod
    def setUpClass(cls):
        cls.receiver = Receiver().start()
        cls.addClassCleanup(cls.receiver.stop)


def set_log_pixels(dpi):
    """The DPI that programs started from now on in this Wine prefix are told
    (HKCU\\Control Panel\\Desktop, LogPixels); 96 is the default."""
    run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
         "/d", str(dpi), "/f"])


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
