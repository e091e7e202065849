"""What an upgraded sender sends and gets back: pairing, control frames, and
frames of images shown scaled to fit."""

import struct
import unittest

from image_fixtures import make_image
from receiver_process import WIFI_CONNECTED, WIFI_PAIRED, WIRED_CONNECTED, WIRED_PAIRED, SharedReceiverTest
from screen import BACKGROUND, assert_pixels_hold, fit_rect, frame_samples, wait_for_pixels
from util import run
from ws_sender import PAIRED_REPLY, WIFI_SOURCE, WIRED_SOURCE, Sender, frame_message, pair_message, ws_frame

CLIENT_W, CLIENT_H = 832, 573
JPEG_TOLERANCE = 40
PNG_TOLERANCE = 4


class PairingAndControlTest(SharedReceiverTest):
    """No frame is ever sent here, so the status line stays in view."""

    def test_pair_request_gets_paired_reply_and_status(self):
        cases = [(WIRED_SOURCE, WIRED_CONNECTED, WIRED_PAIRED),
                 (WIFI_SOURCE, WIFI_CONNECTED, WIFI_PAIRED)]
        for source, connected, paired in cases:
            with self.subTest(source), Sender(source) as sender:
                sender.handshake()
                self.receiver.wait_for_status(connected)
                sender.send_text('{"type":"pair","code":"123456"}', pieces=4)
                self.assertEqual(sender.recv_exact(len(PAIRED_REPLY)), PAIRED_REPLY)
                sender.ping()  # nothing else came before the pong
                self.receiver.wait_for_status(paired)

    def test_ping_gets_pong_with_the_same_payload(self):
        with Sender() as sender:
            sender.handshake()
            for payload in (b"", b"keep-alive \x00\xff", bytes(range(125))):
                with self.subTest(size=len(payload)):
                    sender.ping(payload)

    def test_close_is_answered_with_close_and_the_connection_ends(self):
        cases = [("status code and reason", struct.pack(">H", 1000) + b"bye", b"\x03\xe8"),
                 ("empty", b"", b"")]
        for name, payload, echoed in cases:
            with self.subTest(name), Sender() as sender:
                sender.handshake()
                sender.send_frame(0x8, payload)
                opcode, reply = sender.recv_frame()
                self.assertEqual(opcode, 0x88)
                self.assertEqual(reply[:2], echoed)
                sender.wait_closed(timeout=3.0)

    def test_sender_without_framing_pairs(self):
        # Writes its JSON straight onto the socket after the upgrade, unmasked.
        with Sender(WIFI_SOURCE) as sender:
            sender.handshake()
            self.receiver.wait_for_status(WIFI_CONNECTED)
            sender.send_raw(b'{"type":"pair","code":"123456"}')
            self.assertEqual(sender.recv_exact(len(PAIRED_REPLY)), PAIRED_REPLY)
            self.receiver.wait_for_status(WIFI_PAIRED)


def shown_samples(width, height, corners):
    return frame_samples(fit_rect(CLIENT_W, CLIENT_H, width, height), corners)


class FrameTest(SharedReceiverTest):
    """Each test shows a frame of its own colours first, so none depends on
    what an earlier one left on screen."""

    def setUp(self):
        self.assertEqual(self.receiver.geometry()[2:], (CLIENT_W, CLIENT_H))

    def show(self, sender, width, height, corners, fmt="png", pieces=1):
        sender.send_image(make_image(width, height, corners, fmt), pieces=pieces)
        samples = shown_samples(width, height, corners)
        wait_for_pixels(self.receiver, samples, PNG_TOLERANCE)
        return samples

    def test_large_jpeg_in_pieces_is_shown_scaled_to_fit(self):
        corners = [(220, 40, 40), (40, 190, 70), (40, 70, 220), (230, 200, 40)]
        jpeg = make_image(1280, 720, corners, "jpeg", noise=True)
        self.assertGreater(len(jpeg), 100_000)
        self.assertEqual(fit_rect(CLIENT_W, CLIENT_H, 1280, 720), (0, 53, 832, 467))
        with Sender() as sender:
            sender.handshake()
            sender.pair()
            sender.send_image(jpeg, pieces=400)
            # The margin samples also stand where the pairing panel was.
            wait_for_pixels(self.receiver, shown_samples(1280, 720, corners), JPEG_TOLERANCE)

    def test_next_frame_replaces_the_previous(self):
        with Sender() as sender:
            sender.handshake()
            self.show(sender, 640, 360, [(250, 130, 30), (30, 200, 200), (200, 40, 200), (240, 240, 240)])
            # A tall frame: fitted to the height, with margins left and right.
            self.show(sender, 720, 1280, [(120, 60, 20), (20, 120, 60), (60, 20, 120), (200, 200, 80)])

    def test_bad_frame_keeps_the_previous(self):
        bad_messages = [
            ("bytes that are no image", frame_message(b"not an image, " * 64)),
            ("text that is not Base64", '{"type":"frame","image":"@@ not base64 @@"}'),
            ("empty image", '{"type":"frame","image":""}'),
        ]
        with Sender() as sender:
            sender.handshake()
            samples = self.show(sender, 300, 400, [(250, 90, 90), (90, 250, 90), (90, 90, 250), (250, 250, 90)])
            for name, message in bad_messages:
                with self.subTest(name):
                    sender.send_text(message)
                    sender.ping()
                    assert_pixels_hold(self.receiver, samples, PNG_TOLERANCE)
            # Only those frames were dropped: the next good one shows.
            self.show(sender, 400, 300, [(30, 30, 160), (160, 30, 30), (30, 160, 30), (160, 160, 160)])

    def test_sender_ahead_of_the_receiver_gets_its_newest_frame_shown_and_every_pair_answered(self):
        # Forty large frames written at once, a pair request after every tenth.
        # Once the first is decoded, only the newest frame waiting is, so the
        # burst costs the receiver a few frames' work, not forty.
        width, height, count = 1920, 1080, 40
        looks = [[(200, 60, 60)] * 4, [(60, 200, 60)] * 4, [(60, 60, 200)] * 4]
        images = [make_image(width, height, c, "jpeg", noise=True, quality=30) for c in looks]
        older = images[0]
        newest_corners = [(30, 90, 220), (220, 200, 30), (30, 200, 90), (200, 30, 200)]
        newest = make_image(width, height, newest_corners, "jpeg", noise=True, quality=30)
        with Sender() as sender:
            sender.handshake()
            # What a frame costs when each is shown before the next is sent.
            before = self.receiver.settled_cpu_seconds()
            for corners, image in zip(looks, images):
                sender.send_image(image)
                wait_for_pixels(self.receiver, shown_samples(width, height, corners), JPEG_TOLERANCE)
            one_frame = (self.receiver.settled_cpu_seconds() - before) / len(images)

            burst = []
            for i in range(count):
                burst.append(ws_frame(0x1, frame_message(newest if i == count - 1 else older).encode()))
                if i % 10 == 9 and i != count - 1:
                    burst.append(ws_frame(0x1, pair_message().encode()))
            before = self.receiver.settled_cpu_seconds()
            sender.send_raw(b"".join(burst))
            self.assertEqual(sender.recv_exact(3 * len(PAIRED_REPLY), timeout=30.0), 3 * PAIRED_REPLY)
            wait_for_pixels(self.receiver, shown_samples(width, height, newest_corners), JPEG_TOLERANCE, timeout=30.0)
            spent = self.receiver.settled_cpu_seconds() - before
            print(f"burst of {count} frames: {spent:.2f} s of CPU, one frame shown alone {one_frame:.3f} s")
            self.assertLess(spent, count / 4 * one_frame)

    def test_frame_stays_after_its_sender_leaves_and_another_pairs(self):
        sender = Sender()
        self.addCleanup(sender.close)
        sender.handshake()
        samples = self.show(sender, 720, 1280, [(255, 160, 0), (0, 160, 255), (160, 255, 0), (255, 0, 160)])
        sender.leave()
        assert_pixels_hold(self.receiver, samples, PNG_TOLERANCE)

        with Sender(WIFI_SOURCE) as newcomer:
            newcomer.handshake()
            newcomer.pair()
            assert_pixels_hold(self.receiver, samples, PNG_TOLERANCE)


    def test_frame_shown_smaller_is_averaged_at_every_size_of_the_window(self):
        """Left half one-pixel black and white columns (what small text is
        made of), right half one colour. Shrunk by area, the columns come out
        grey, and the colour holds exactly up to the fit's last column and row;
        the same after the window is made smaller, with the frame already
        there."""
        width, height, colour = 1920, 1080, (30, 144, 255)
        row = b"\x00\x00\x00\xff\xff\xff" * (width // 4) + bytes(colour) * (width // 2)
        png = run(["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-", "png:-"],
                  input_bytes=row * height)
        self.addCleanup(self.receiver.resize, CLIENT_W, CLIENT_H)

        def samples(client_w, client_h):
            x, y, w, h = fit_rect(client_w, client_h, width, height)
            # A pixel averages `ratio` columns: at most one stripe unpaired.
            ratio = width / w
            grey = ("striped half", (128, 128, 128), int(127.5 / ratio) + 2)
            return [("last column", x + w - 1, y + h // 2, colour, 2),
                    ("last row", x + w * 3 // 4, y + h - 1, colour, 2),
                    ("first row", x + w * 3 // 4, y, colour, 2),
                    ("margin below", x + w // 2, y + h, BACKGROUND, 2)] + [
                        (grey[0], x + dx, y + h // 3, grey[1], grey[2]) for dx in range(2, w // 2 - 2, 9)]

        def wait_until_shown(client_w, client_h):
            # Each sample with its own tolerance.
            for tolerance in sorted({t for *_, t in samples(client_w, client_h)}):
                wait_for_pixels(self.receiver, [s[:4] for s in samples(client_w, client_h) if s[4] == tolerance],
                                tolerance)

        with Sender() as sender:
            sender.handshake()
            sender.send_image(png)
            wait_until_shown(CLIENT_W, CLIENT_H)
            self.receiver.resize(600, 500)
            wait_until_shown(600, 500)


if __name__ == "__main__":
    unittest.main()
