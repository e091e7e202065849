"""The browser sender page (tools/web/sender.html) in Debian's Chromium,
opened from disk, streaming to the real receiver: its test pattern straight
and over a slow link, and a capture of the virtual screen. The page is read
through the DevTools protocol; the receiver's window by pixels and OCR.
"""

import os
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from browser import Chromium, chromium_path
from receiver_process import WIRED_PAIRED, SharedReceiverTest
from screen import fit_rect, read_marker, wait_for_pixels
from util import run, wait_for
from ws_sender import accept_value
from ws_relay import Relay

PAGE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "tools", "web", "sender.html"))
PATTERN_W, PATTERN_H = 1280, 720
# The picture stays current: the receiver's screen is at most a second behind
# the newest frame the page sent (the two it lets be unanswered, decoding and
# drawing, the screen capture's own time). A page that queues frames falls
# behind by many seconds.
CURRENT_SECONDS = 1.0
STOP = "document.getElementById('stop').click()"
NOTE = "document.getElementById('note').textContent"
STATS_TEXT = "document.getElementById('stats').textContent"


def page_url(**params):
    return "file://" + urllib.parse.quote(PAGE) + "?" + urllib.parse.urlencode(params)


def open_page(test, url, **kwargs):
    browser = Chromium(url, **kwargs)
    test.addCleanup(browser.close)
    return browser


def shown_frame(receiver):
    return read_marker(receiver.capture(), PATTERN_W, PATTERN_H)


def lag_behind_page(test, receiver, browser, samples=5):
    """The most frames the receiver's screen was behind the page's newest
    sent frame (read just before the capture), over a few captures a quarter
    second apart."""
    worst = 0
    for _ in range(samples):
        newest = browser.stats()["framesSent"] - 1
        shown = shown_frame(receiver)
        test.assertIsNotNone(shown, "no test pattern frame on the receiver's screen")
        worst = max(worst, newest - shown)
        time.sleep(0.25)
    return worst


@unittest.skipUnless(chromium_path(), "Chromium is not installed")
class TestPatternTest(SharedReceiverTest):
    """Its own receiver: the status line shows only until the first frame."""

    def test_pairs_then_streams_current_frames_and_stop_closes_with_1000(self):
        relay = Relay(held=True)  # holds frames back, so the paired status line stays in view
        self.addCleanup(relay.close)
        browser = open_page(self, page_url(receiver=f"127.0.0.1:{relay.port}", source="test", fps=30,
                                           autostart=1))
        browser.wait_for_state("streaming", 15)
        self.receiver.wait_for_status(WIRED_PAIRED)

        relay.release()
        wait_for(lambda: shown_frame(self.receiver) is not None, 10, what="a test pattern frame on screen")
        lag = lag_behind_page(self, self.receiver, browser)
        print(f"30 fps straight to the receiver: screen {lag} frames behind the page")
        self.assertLessEqual(lag, 30 * CURRENT_SECONDS)
        stats = browser.stats()
        self.assertGreater(stats["bytesSent"], stats["framesSent"] * 1000)

        browser.evaluate(STOP)
        browser.wait_for_state("closed 1000", 5)
        self.assertEqual(relay.close_codes, [1000])
        sent = browser.stats()["framesSent"]
        time.sleep(0.5)
        self.assertEqual(browser.stats()["framesSent"], sent, "frames sent after Stop")


# What the page promises: a frame captured while one is still unanswered.
MAX_IN_FLIGHT = 2


@unittest.skipUnless(chromium_path(), "Chromium is not installed")
class SlowLinkTest(SharedReceiverTest):

    def test_offered_far_above_the_link_keeps_frames_in_flight_bounded_and_the_picture_current(self):
        relay = Relay(frames_per_second=10)
        self.addCleanup(relay.close)
        # An earlier test's last frame may still be on screen: wait for this
        # page's frames to replace it.
        earlier = shown_frame(self.receiver)
        browser = open_page(self, page_url(receiver=f"127.0.0.1:{relay.port}", source="test", fps=120,
                                           autostart=1))
        browser.wait_for_state("streaming", 15)
        wait_for(lambda: shown_frame(self.receiver) not in (None, earlier), 10,
                 what="this page's test pattern on screen")
        before, started = browser.stats(), time.monotonic()
        lag = lag_behind_page(self, self.receiver, browser, samples=12)
        after, seconds = browser.stats(), time.monotonic() - started

        rate = (after["framesSent"] - before["framesSent"]) / seconds
        print(f"over a 10 frames/s link at 120 offered: {rate:.1f} sent/s, "
              f"{after['framesSkipped'] - before['framesSkipped']} skipped, at most {relay.max_queued} "
              f"frames in flight on the link, {after['maxInFlight']} unanswered, screen {lag} frames behind")
        # Counted by the link itself, not by the page: the page promises two.
        self.assertLessEqual(relay.max_queued, MAX_IN_FLIGHT)
        self.assertLessEqual(lag, 10 * CURRENT_SECONDS)
        # The link is used, not starved, and the rest of the offer is skipped.
        self.assertGreater(rate, 4)
        self.assertLess(rate, 12)
        self.assertGreater(after["framesSkipped"] - before["framesSkipped"], 5 * seconds)

    def test_a_dropped_connection_is_tried_again_and_streams_again(self):
        relay = Relay()
        self.addCleanup(relay.close)
        browser = open_page(self, page_url(receiver=f"127.0.0.1:{relay.port}", source="test", fps=15,
                                           autostart=1))
        browser.wait_for_state("streaming", 15)
        relay.drop()
        browser.wait_for("document.getElementById('state').textContent === 'closed 1006' && "
                         "document.getElementById('note').textContent.includes('trying again in 1 s')", 5,
                         what="the drop reported, with the retry")
        browser.wait_for_state("streaming", 10)
        self.assertEqual(relay.connections, 2)
        sent = browser.stats()["framesSent"]
        browser.wait_for(f"window.senderStats.framesSent > {sent + 5}", 5, what="frames on the new connection")
        browser.wait_for(f"parseFloat({STATS_TEXT}) > 0", 5, what="a frame rate on the page")
        browser.evaluate(STOP)
        browser.wait_for_state("closed 1000", 5)

        # The figures stay as they were at the close, the rate included,
        # through more than one of the page's refreshes.
        at_close = browser.evaluate(f"[{STATS_TEXT}, window.senderStats]")
        self.assertGreater(float(at_close[0].split()[0]), 0, at_close[0])
        deadline = time.monotonic() + 2.5
        while time.monotonic() < deadline:
            self.assertEqual(browser.evaluate(f"[{STATS_TEXT}, window.senderStats]"), at_close)
            time.sleep(0.2)

    def test_nothing_listening_is_refused_and_tried_again(self):
        browser = open_page(self, page_url(receiver="127.0.0.1:9", source="test", autostart=1))
        browser.wait_for("document.getElementById('state').textContent === 'error: refused' && "
                         "document.getElementById('note').textContent.includes('trying again')", 10,
                         what="refused, with the retry")
        browser.wait_for("document.getElementById('note').textContent.includes('trying again in 2 s')", 5,
                         what="the second retry, later")
        # It counts down, 2 s then 1 s, and then the third wait is longer.
        browser.wait_for(f"{NOTE}.includes('trying again in 1 s')", 3, what="the countdown")
        browser.wait_for(f"{NOTE}.includes('trying again in 4 s')", 5, what="the third retry")
        browser.wait_for(f"{NOTE}.includes('trying again in 3 s')", 3, what="the countdown")
        browser.evaluate(STOP)
        browser.wait_for("document.getElementById('start').disabled === false", 5, what="Start enabled again")


class OtherServer:
    """A WebSocket server that is not a receiver: it accepts the upgrade,
    reads the pair request and sends `answer` (raw bytes) instead of the
    paired reply."""

    def __init__(self, answer):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.answer = answer
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        with self.listener, self.listener.accept()[0] as conn:
            request = b""
            while b"\r\n\r\n" not in request:
                request += conn.recv(4096)
            key = next(line.split(b":", 1)[1].strip().decode() for line in request.split(b"\r\n")
                       if line.lower().startswith(b"sec-websocket-key:"))
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept_value(key).encode() + b"\r\n\r\n")
            conn.recv(4096)  # the pair request
            conn.sendall(self.answer)
            time.sleep(2)


@unittest.skipUnless(chromium_path(), "Chromium is not installed")
class OtherServerTest(unittest.TestCase):

    def test_a_server_that_does_not_pair_is_reported_and_not_tried_again(self):
        cases = [
            ("another message", b'\x81\x10{"type":"hello"}', "error: not a WebSocket receiver"),
            ("a close instead", b"\x88\x02\x03\xf0", "error: handshake rejected"),
        ]
        for name, answer, state in cases:
            with self.subTest(name):
                server = OtherServer(answer)
                browser = open_page(self, page_url(receiver=f"127.0.0.1:{server.port}", source="test",
                                                   autostart=1))
                browser.wait_for_state(state, 10)
                self.assertFalse(browser.evaluate("document.getElementById('start').disabled"))
                self.assertEqual(browser.stats()["framesSent"], 0)


@unittest.skipUnless(chromium_path(), "Chromium is not installed")
class AddressTest(unittest.TestCase):
    """A bad value in the page's address is reported, as the same value
    typed into its field is, and does not start a run."""

    def test_a_bad_receiver_in_the_address_is_reported_and_not_replaced(self):
        problem = "the receiver address should look like 192.168.1.20:9595"
        browser = open_page(self, page_url(receiver="no such", source="test", autostart=1))
        browser.wait_for(f"{NOTE} === {problem!r} + ' (in the page\\'s address)'", 5, what="the address reported")
        self.assertEqual(browser.evaluate("document.getElementById('receiver').value"), "no such")
        self.assertEqual(browser.evaluate("document.getElementById('state').textContent"), "idle")
        self.assertFalse(browser.evaluate("document.getElementById('start').disabled"))

        browser.evaluate("document.getElementById('start').click()")
        browser.wait_for(f"{NOTE} === {problem!r}", 5, what="Start saying the same")
        self.assertEqual(browser.stats()["framesSent"], 0)


@unittest.skipUnless(chromium_path(), "Chromium is not installed")
class ScreenCaptureTest(SharedReceiverTest):
    """Chromium on the virtual display shares the entire screen, picked by a
    switch instead of the picker; a window of a known colour on that screen
    must show where the receiver draws that part of the screen."""

    MARK = (230, 20, 200)
    MARK_AT = (0, 700, 400, 300)  # x, y, width, height on the X screen

    def show_mark(self):
        folder = tempfile.mkdtemp(prefix="sender-mark-")
        png = os.path.join(folder, "mark.png")
        x, y, w, h = self.MARK_AT
        run(["convert", "-size", f"{w}x{h}", "xc:rgb(%d,%d,%d)" % self.MARK, png])
        viewer = subprocess.Popen(["display", "-geometry", f"+{x}+{y}", png], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def clean_up():
            viewer.kill()
            viewer.wait(10)
            os.remove(png)
            os.rmdir(folder)
        self.addCleanup(clean_up)
        wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "mark.png"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10).stdout.strip(),
                 10, what="the marked window")

    def test_the_shared_screen_shows_on_the_receiver(self):
        self.show_mark()
        browser = open_page(self, page_url(receiver="127.0.0.1:9595", source="screen", autostart=1),
                            headless=False, window=(850, 0, 430, 650),
                            extra_args=["--auto-select-desktop-capture-source=Entire screen"])
        browser.wait_for_state("streaming", 15)

        screen_w, screen_h = (int(v) for v in run(["xdotool", "getdisplaygeometry"]).split())
        fx, fy, fw, fh = fit_rect(self.receiver.geometry()[2], self.receiver.geometry()[3], screen_w, screen_h)
        x, y, w, h = self.MARK_AT
        centre = (fx + (x + w // 2) * fw // screen_w, fy + (y + h // 2) * fh // screen_h)
        wait_for_pixels(self.receiver, [("the marked window", *centre, self.MARK)], 40, timeout=10)

        # The user ends the share from the browser's own bar: the track ends.
        browser.evaluate("document.getElementById('preview').srcObject.getVideoTracks()[0]"
                         ".dispatchEvent(new Event('ended'))")
        browser.wait_for_state("error: capture ended", 5)
        sent = browser.stats()["framesSent"]
        time.sleep(0.5)
        self.assertEqual(browser.stats()["framesSent"], sent, "frames sent after the share ended")


if __name__ == "__main__":
    unittest.main()
