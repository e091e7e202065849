"""The main window: what Windows and X report of it, and closing it."""

import threading
import unittest

from receiver_harness import (WINDOW_TITLE, Receiver, Sender, fit_rect, frame_samples,
                              make_image, wait_for_pixels, window_facts)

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

    def test_alt_f4_while_a_sender_streams(self):
        receiver = Receiver().start()
        self.addCleanup(receiver.stop)
        colours = [(220, 40, 40), (40, 190, 70), (40, 70, 220), (230, 200, 40)]
        frame = make_image(1280, 720, colours, "jpeg", noise=True)

        stop = threading.Event()
        sender = Sender()
        self.addCleanup(sender.close)
        sender.handshake()
        sender.pair()

        def stream():
            # Frames back to back, each in many writes, until the receiver goes away.
            try:
                while not stop.is_set():
                    sender.send_image(frame, pieces=50)
            except OSError:
                pass

        streamer = threading.Thread(target=stream, daemon=True)
        streamer.start()
        self.addCleanup(streamer.join, 10)
        self.addCleanup(stop.set)

        wait_for_pixels(receiver, frame_samples(fit_rect(832, 573, 1280, 720), colours), tolerance=40)
        code, took = receiver.close()
        self.assertEqual(code, 0, f"exit code after {took:.1f} s")


if __name__ == "__main__":
    unittest.main()
