"""The window at 96, 144 and 192 DPI (the prefix's LogPixels, which Wine
reports to a per-monitor aware program): its size, the pairing screen's
panels and texts at their scaled places, and a frame fitted into the larger
client area."""

import unittest

from image_fixtures import make_image
from network_cuts import private_network_namespace
from receiver_process import INITIAL_STATUS, Receiver, set_log_pixels, window_facts
from screen import BACKGROUND, BOX, PANEL, fit_rect, frame_samples, scaled, wait_for_pixels
from ws_sender import Sender

# Fills are anti-aliased at their edges: sample 3 px inside and 2 px outside.
IN, OUT = 3, 2
CORNERS = [(220, 30, 30), (30, 200, 60), (240, 220, 40), (40, 60, 230)]
FRAME_TOLERANCE = 8


def layout_samples(c, dpi):
    """Pixels just inside and outside the panel's and the mode box's edges."""
    s = lambda v: scaled(v, dpi)
    panel_l, panel_r = c + s(-280), c + s(-280) + s(560)
    panel_t, panel_b = s(40), s(40) + s(480)
    box_l, box_r = c + s(-240), c + s(-240) + s(480)
    box_t, box_b = s(245), s(245) + s(160)
    beside_lines = s(300)
    return [
        ("background left of panel", panel_l - OUT, beside_lines, BACKGROUND),
        ("panel at its left edge", panel_l + IN, beside_lines, PANEL),
        ("panel at its right edge", panel_r - 1 - IN, beside_lines, PANEL),
        ("background right of panel", panel_r - 1 + OUT, beside_lines, BACKGROUND),
        ("background above panel", c, panel_t - OUT, BACKGROUND),
        ("panel at its top edge", c, panel_t + IN, PANEL),
        ("panel at its bottom edge", c, panel_b - 1 - IN, PANEL),
        ("background below panel", c, panel_b - 1 + OUT, BACKGROUND),
        ("panel left of box", box_l - OUT, beside_lines, PANEL),
        ("box at its left edge", box_l + IN, box_b - 1 - IN, BOX),
        ("box at its right edge", box_r - 1 - IN, beside_lines, BOX),
        ("panel right of box", box_r - 1 + OUT, beside_lines, PANEL),
        ("panel above box", c, box_t - OUT, PANEL),
        ("box at its top edge", c, box_t + IN, BOX),
        ("panel below box", c, box_b - 1 + OUT, PANEL),
    ]


class DpiTest(unittest.TestCase):
    def setUp(self):
        # Every later test of this run expects the usual 96 DPI.
        self.addCleanup(set_log_pixels, 96)

    def test_window_and_screens_scale_with_the_dpi(self):
        for dpi in (96, 144, 192):
            with self.subTest(dpi=dpi):
                set_log_pixels(dpi)
                receiver = Receiver().start()
                try:
                    self.check_at(receiver, dpi)
                finally:
                    receiver.stop()

    def check_at(self, receiver, dpi):
        s = lambda v: scaled(v, dpi)

        # The outer size is the usual one scaled; without a window manager the
        # X window is the client area, which Windows reports the same.
        facts = window_facts()
        self.assertEqual(facts["outer"], f"{s(840)}x{s(600)}")
        _, _, w, h = receiver.geometry()
        self.assertEqual(facts["client"], f"{w}x{h}")
        self.assertGreater(w, s(800))
        self.assertGreater(h, s(540))

        c = w // 2
        wait_for_pixels(receiver, layout_samples(c, dpi), tolerance=2)
        self.assertEqual(receiver.ocr((c + s(-260), s(65), s(520), s(30)), dpi), "Orvessa Receiver")
        self.assertRegex(receiver.ocr((c + s(-260), s(140), s(520), s(60)), dpi), r"^\d{6}$")
        # OCR reads the bullet as one mark or another: compare what follows it.
        self.assertRegex(receiver.ocr((c + s(-220), s(295), s(440), s(22)), dpi),
                         r"^.{0,2}Wired USB Mode: 127\.0\.0\.1:9595$")
        self.assertEqual(receiver.ocr((c + s(-260), s(440), s(520), s(30)), dpi), INITIAL_STATUS)
        if private_network_namespace():
            # Only loopback here: the PC's address line says so.
            self.assertEqual(receiver.ocr((c + s(-220), s(355), s(440), s(22)), dpi), "This PC: no network found")

        # A frame fills the larger client area, fitted as ever.
        with Sender() as sender:
            sender.handshake()
            sender.send_image(make_image(640, 480, CORNERS, "png"))
            sender.ping()
            wait_for_pixels(receiver, frame_samples(fit_rect(w, h, 640, 480), CORNERS), FRAME_TOLERANCE)

        code, took = receiver.close()
        self.assertEqual(code, 0, f"exit code after {took:.1f} s")


if __name__ == "__main__":
    unittest.main()
