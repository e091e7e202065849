"""Figures of the browser sender page against the running receiver, beside
orvessa-sender: frames sent and shown per second, frames skipped, frames in
flight. Run by bench/browser-sender-bench.sh, which starts Xvfb, a
wineserver and the receiver; prints figures and asserts nothing.

A frame counts as shown when the receiver's window changes: three rows across
the picture (and the marker's row) are read from the screen every 2 ms (by
tests/e2e/screen.py's capture), and each new picture that holds for two
reads in a row is one more frame on screen. Both senders' pictures move in every frame, and
a repaint of the same frame changes nothing. For the page the frame numbers
in its test pattern's marker are counted too, as a check.
"""

import argparse
import os
import re
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from browser import Chromium  # noqa: E402
from receiver_process import WINDOW_TITLE, visible_windows, window_geometry  # noqa: E402
from screen import XError, capture, fit_rect, marker_row, read_marker  # noqa: E402
from ws_relay import Relay  # noqa: E402

PAGE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "tools", "web", "sender.html"))
WIDTH, HEIGHT = 1280, 720


class ScreenWatch:
    """Counts changes of a few rows of a window's client area, on a thread of
    its own."""

    def __init__(self, window, period=0.002):
        self.x, self.y, self.w, self.h = window_geometry(window)
        self.period = period
        _, fy, _, fh = fit_rect(self.w, self.h, WIDTH, HEIGHT)
        self.rows = [fy + fh * k // 4 for k in (1, 2, 3)] + [marker_row(self.w, self.h, WIDTH, HEIGHT)]
        self.changes = 0
        self.markers = 0
        self._stop = threading.Event()
        self._thread = None

    def _run(self):
        shown = None      # the rows as last counted
        pending = None    # new rows seen once: a paint may still be under way
        last_marker = None
        while not self._stop.is_set():
            try:
                shot = capture(self.x, self.y, self.w, self.h, rows=self.rows)
            except XError:
                shot = None
            if shot is not None:
                rows = [shot.row(y) for y in self.rows]
                if shown is None:
                    shown = rows
                elif rows == shown:
                    pending = None
                elif rows == pending:
                    # The same new picture in two polls in a row: a frame, not
                    # a paint caught halfway (which would count twice).
                    self.changes += 1
                    shown, pending = rows, None
                else:
                    pending = rows
                marker = read_marker(shot, WIDTH, HEIGHT)
                if marker is not None and marker != last_marker:
                    self.markers += last_marker is not None
                    last_marker = marker
            time.sleep(self.period)

    def start(self):
        self.changes = 0
        self.markers = 0
        self._stop.clear()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.changes


def page_url(**params):
    return "file://" + urllib.parse.quote(PAGE) + "?" + urllib.parse.urlencode(params)


def page_run(watch, seconds, receiver, fps, relay=None):
    browser = Chromium(page_url(receiver=receiver, source="test", fps=fps, autostart=1))
    try:
        browser.wait_for_state("streaming", 15)
        time.sleep(2)  # past the first frames
        before = browser.stats()
        watch.start()
        started = time.monotonic()
        time.sleep(seconds)
        shown = watch.stop()
        elapsed = time.monotonic() - started
        markers = watch.markers
        after = browser.stats()
        state = browser.state()
        browser.evaluate("document.getElementById('stop').click()")
        browser.wait_for("document.getElementById('start').disabled === false", 5)
    finally:
        browser.close()
    return {"sent": (after["framesSent"] - before["framesSent"]) / elapsed, "shown": shown / elapsed,
            "numbers": markers / elapsed,
            "skipped": after["framesSkipped"] - before["framesSkipped"], "most_unanswered": after["maxInFlight"],
            "state": state,
            "kb": (after["bytesSent"] - before["bytesSent"]) / 1024 / elapsed}


def native_run(watch, seconds, sender, fps):
    process = subprocess.Popen([sender, "--demo", "--fps", str(fps), "--size", f"{WIDTH}x{HEIGHT}",
                                "--seconds", str(seconds + 2)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(2)
    watch.start()
    started = time.monotonic()
    time.sleep(seconds)
    shown = watch.stop()
    elapsed = time.monotonic() - started
    _, err = process.communicate(timeout=30)
    summary = re.search(r"sent (\d+) frames .* in ([\d.]+) s: ([\d.]+) fps, (.*)/s", err)
    return {"sent": float(summary.group(3)) if summary else float("nan"), "shown": shown / elapsed,
            "summary": summary.group(0) if summary else err.strip()[-200:]}


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--sender", required=True, help="the orvessa-sender program")
    args = parser.parse_args()

    deadline = time.monotonic() + 30
    while len(windows := visible_windows(WINDOW_TITLE)) != 1 and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(1)  # its first paint
    if len(windows) != 1:
        sys.exit(f"expected one receiver window, found {len(windows)}")
    watch = ScreenWatch(windows[0])
    client_w, client_h = watch.w, watch.h
    print(f"browser sender bench: {WIDTH}x{HEIGHT} frames, {args.seconds:.0f} s a run, receiver client area "
          f"{client_w}x{client_h}; shown = new pictures in the receiver's window, read every 2 ms")

    print(f"\n30 fps straight to the receiver  [load {load()}]")
    native = native_run(watch, args.seconds, args.sender, 30)
    print(f"  orvessa-sender --demo --fps 30:   sent {native['sent']:5.1f}/s  shown {native['shown']:5.1f}/s"
          f"   ({native['summary']})")
    page = page_run(watch, args.seconds, "127.0.0.1:9595", 30)
    print(f"  sender.html test pattern, 30 fps: sent {page['sent']:5.1f}/s  shown {page['shown']:5.1f}/s"
          f"   skipped {page['skipped']}, {page['kb']:.0f} KB/s, at most {page['most_unanswered']} unanswered; "
          f"new frame numbers on screen {page['numbers']:.1f}/s")
    if native["shown"] > 0:
        print(f"  page shown / orvessa-sender shown: {100 * page['shown'] / native['shown']:.0f} %  "
              f"[load {load()}]")

    print(f"\n120 fps offered over a relay passing 10 frames a second  [load {load()}]")
    relay = Relay(frames_per_second=10)
    try:
        slow = page_run(watch, args.seconds, f"127.0.0.1:{relay.port}", 120)
    finally:
        relay.close()
    print(f"  sender.html test pattern: sent {slow['sent']:5.1f}/s  shown {slow['shown']:5.1f}/s  "
          f"skipped {slow['skipped']} ({slow['skipped'] / args.seconds:.0f}/s)  frames in flight at most "
          f"{relay.max_queued} on the link, {slow['most_unanswered']} unanswered; new frame numbers on screen "
          f"{slow['numbers']:.1f}/s  [load {load()}]")
    print(f"  (page state at the end: {slow['state']}; {relay.connections} connection(s) through the relay)")


if __name__ == "__main__":
    main()
