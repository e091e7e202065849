"""The main window: what Windows and X report of it, and closing it."""

import unittest

from receiver_process import WINDOW_TITLE, Receiver, window_facts

WS_OVERLAPPEDWINDOW = 0x00CF0000


class WindowTest(unittest.TestCase):
    def test_window_class_title_size_and_alt_f4(self):
        receiver = Receiver().start()
        self.addCleanup(receiver.stop)

        self.assertEqual(receiver.title(), WINDOW_TITLE)
        facts = window_facts()
        self.assertEqual(facts["class"], "OrvessaReceiverClass")
        self.assertEqual(int(facts["style"], 16) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW)
        self.assertEqual(facts["outer"], "840x600")
        # Without a window manager Wine draws no frame: the X window is the client area.
        self.assertEqual(facts["client"], "832x573")
        self.assertEqual(receiver.geometry()[2:], (832, 573))

        code, took = receiver.close()
        self.assertEqual(code, 0, f"exit code after {took:.1f} s")


if __name__ == "__main__":
    unittest.main()
