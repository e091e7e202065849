"""The pairing screen before any sender: its colours and layout, its texts
read by OCR, and its re-centring when the window changes width."""

import unittest

from receiver_process import INITIAL_STATUS, SharedReceiverTest
from screen import BACKGROUND, BOX, PANEL, wait_for_pixels

PANEL_LEFT, PANEL_TOP, PANEL_WIDTH, PANEL_HEIGHT = -280, 40, 560, 480
BOX_LEFT, BOX_TOP, BOX_WIDTH, BOX_HEIGHT = -240, 245, 480, 160

# Fills are anti-aliased at their edges: sample 3 px inside and 2 px outside.
IN, OUT = 3, 2


def layout_samples(c):
    """Pixels around the panel's and the mode box's edges for centre x c,
    away from every text."""
    panel_l, panel_r = c + PANEL_LEFT, c + PANEL_LEFT + PANEL_WIDTH  # right is exclusive
    panel_t, panel_b = PANEL_TOP, PANEL_TOP + PANEL_HEIGHT
    box_l, box_r = c + BOX_LEFT, c + BOX_LEFT + BOX_WIDTH
    box_t, box_b = BOX_TOP, BOX_TOP + BOX_HEIGHT
    mid_y = 300    # between the box's edge and the panel's, beside the mode lines
    below_lines = 380  # inside the box, under its last line of text
    return [
        ("background, top left", 5, 5, BACKGROUND),
        ("background left of panel", panel_l - OUT, mid_y, BACKGROUND),
        ("panel at its left edge", panel_l + IN, mid_y, PANEL),
        ("panel at its right edge", panel_r - 1 - IN, mid_y, PANEL),
        ("background right of panel", panel_r - 1 + OUT, mid_y, BACKGROUND),
        ("background above panel", c, panel_t - OUT, BACKGROUND),
        ("panel at its top edge", c, panel_t + IN, PANEL),
        ("panel at its bottom edge", c, panel_b - 1 - IN, PANEL),
        ("background below panel", c, panel_b - 1 + OUT, BACKGROUND),
        ("panel left of box", box_l - OUT, below_lines, PANEL),
        ("box at its left edge", box_l + IN, below_lines, BOX),
        ("box at its right edge", box_r - 1 - IN, below_lines, BOX),
        ("panel right of box", box_r - 1 + OUT, below_lines, PANEL),
        ("panel above box", c, box_t - OUT, PANEL),
        ("box at its top edge", c, box_t + IN, BOX),
        ("box under its text", c, below_lines, BOX),
        ("panel below box", c, box_b - 1 + OUT, PANEL),
    ]


class PairingScreenTest(SharedReceiverTest):
    def test_panel_and_box_are_centred(self):
        self.assertEqual(self.receiver.geometry()[2], 832)
        wait_for_pixels(self.receiver, layout_samples(832 // 2), tolerance=2)

    def test_title_code_and_initial_status(self):
        self.assertEqual(self.receiver.ocr(self.receiver.title_rect()), "Orvessa Receiver")
        code = self.receiver.ocr(self.receiver.code_rect())
        self.assertRegex(code, r"^\d{6}$")
        # The C runtime's rand() gives 0..32767, and the code is rand() + 100000.
        self.assertTrue(100000 <= int(code) <= 132767, code)
        self.assertEqual(self.receiver.status(), INITIAL_STATUS)

    def test_resize_recentres_the_screen(self):
        code = self.receiver.ocr(self.receiver.code_rect())
        self.addCleanup(self.receiver.resize, 832, 573)

        # An odd width: the centre is the width halved, truncated.
        self.receiver.resize(701, 573)
        wait_for_pixels(self.receiver, layout_samples(350), tolerance=2)
        self.assertEqual(self.receiver.ocr(self.receiver.title_rect()), "Orvessa Receiver")
        self.assertEqual(self.receiver.ocr(self.receiver.code_rect()), code)


if __name__ == "__main__":
    unittest.main()
