"""Full screen: F11, Alt+Enter and a double-click make the window borderless
over its monitor, with the pairing screen centred and a frame fitted to the
whole screen; Esc or the same keys give the window back as it was."""

import subprocess
import unittest

from image_fixtures import make_image
from receiver_process import Receiver, window_facts
from screen import BACKGROUND, PANEL, fit_rect, frame_samples, screen_size, wait_for_pixels
from util import wait_for
from ws_sender import Sender

WS_OVERLAPPEDWINDOW = 0x00CF0000
WS_CAPTION = 0x00C00000
CORNERS = [(220, 30, 30), (30, 200, 60), (240, 220, 40), (40, 60, 230)]


def xdotool(*args):
    subprocess.run(["xdotool", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=10, check=True)


class FullScreenTest(unittest.TestCase):
    def setUp(self):
        self.receiver = Receiver().start()
        self.addCleanup(self.receiver.stop)
        self.window_geometry = self.receiver.geometry()
        self.screen = (0, 0) + screen_size()

    def key(self, name):
        xdotool("key", "--window", str(self.receiver.window), name)

    def double_click(self):
        xdotool("mousemove", "--window", str(self.receiver.window), "100", "100")
        xdotool("click", "--repeat", "2", "--delay", "80", "1")

    def wait_geometry(self, expected, what):
        wait_for(lambda: self.receiver.geometry() == expected, 5.0, what=what)

    def assert_full_screen(self):
        self.wait_geometry(self.screen, "the window to cover the screen")
        self.assertEqual(int(window_facts()["style"], 16) & WS_CAPTION, 0, "no caption or frame")
        # The pairing screen in the middle of the screen, both ways.
        _, _, w, h = self.screen
        c, panel_top = w // 2, (h - 480) // 2
        wait_for_pixels(self.receiver, [
            ("background above the panel", c, panel_top - 2, BACKGROUND),
            ("panel's top", c, panel_top + 3, PANEL),
            ("panel's bottom", c - 270, panel_top + 480 - 4, PANEL),
            ("background below the panel", c - 270, panel_top + 480 + 1, BACKGROUND),
            ("panel's left", c - 280 + 3, panel_top + 100, PANEL),
            ("background right of the panel", c + 280 + 1, panel_top + 100, BACKGROUND),
        ], tolerance=2)
        self.assertEqual(self.receiver.ocr((c - 260, panel_top + 25, 520, 30)), "Orvessa Receiver")

    def assert_window_as_before(self):
        self.wait_geometry(self.window_geometry, "the window back in its place and size")
        facts = window_facts()
        self.assertEqual(int(facts["style"], 16) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW)
        self.assertEqual(facts["outer"], "840x600")
        self.assertEqual(self.receiver.ocr(self.receiver.title_rect()), "Orvessa Receiver")

    def test_keys_and_double_click_switch_full_screen(self):
        self.assertNotEqual(self.window_geometry, self.screen)
        ways = [("F11, then Esc", "F11", "Escape"),
                ("F11 twice", "F11", "F11"),
                ("Alt+Enter twice", "alt+Return", "alt+Return"),
                ("a double-click, then Esc", None, "Escape"),
                ("a double-click twice", None, None)]
        for name, into, out in ways:
            with self.subTest(name):
                self.key(into) if into else self.double_click()
                self.assert_full_screen()
                self.key(out) if out else self.double_click()
                self.assert_window_as_before()

    def test_esc_in_a_window_changes_nothing(self):
        self.key("Escape")
        self.key("F11")  # a later key is surely handled after Esc: then the screen fills
        self.assert_full_screen()
        self.key("Escape")
        self.assert_window_as_before()

    def test_frame_fills_the_screen_and_fits_the_window_again(self):
        with Sender() as sender:
            sender.handshake()
            sender.send_image(make_image(640, 480, CORNERS, "png"))
            sender.ping()
            _, _, w, h = self.window_geometry
            wait_for_pixels(self.receiver, frame_samples(fit_rect(w, h, 640, 480), CORNERS), 8)

            self.key("F11")
            self.wait_geometry(self.screen, "the window to cover the screen")
            _, _, sw, sh = self.screen
            wait_for_pixels(self.receiver, frame_samples(fit_rect(sw, sh, 640, 480), CORNERS), 8)

            self.key("Escape")
            self.wait_geometry(self.window_geometry, "the window back")
            wait_for_pixels(self.receiver, frame_samples(fit_rect(w, h, 640, 480), CORNERS), 8)


if __name__ == "__main__":
    unittest.main()
