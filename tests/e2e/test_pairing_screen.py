"""The pairing screen before any sender: its colours and layout, its texts
read by OCR, and its re-centring when the window changes width."""

import unittest

from receiver_process import INITIAL_STATUS, SharedReceiverTest
from screen import pairing_layout_samples, wait_for_pixels

class PairingScreenTest(SharedReceiverTest):
    def test_panel_and_box_are_centred(self):
        self.assertEqual(self.receiver.geometry()[2], 832)
        wait_for_pixels(self.receiver, pairing_layout_samples(832 // 2), tolerance=2)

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
        wait_for_pixels(self.receiver, pairing_layout_samples(350), tolerance=2)
        self.assertEqual(self.receiver.ocr(self.receiver.title_rect()), "Orvessa Receiver")
        self.assertEqual(self.receiver.ocr(self.receiver.code_rect()), code)


if __name__ == "__main__":
    unittest.main()
