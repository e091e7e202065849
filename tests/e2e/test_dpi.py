"""The window at 96, 144 and 192 DPI (the prefix's LogPixels, which Wine
reports to a per-monitor aware program): its size, the pairing screen's
panels and texts at their scaled places, and a frame fitted into the larger
client area."""

import unittest

from image_fixtures import make_image
from network_cuts import private_network_namespace
from receiver_process import INITIAL_STATUS, Receiver, set_log_pixels, window_facts
from screen import fit_rect, frame_samples, pairing_layout_samples, scaled, wait_for_pixels
from ws_sender import Sender

CORNERS = [(220, 30, 30), (30, 200, 60), (240, 220, 40), (40, 60, 230)]
FRAME_TOLERANCE = 8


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
        wait_for_pixels(receiver, pairing_layout_samples(c, dpi), tolerance=2)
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
