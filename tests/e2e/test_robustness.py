"""Hostile and broken senders, silent and vanished connections, and closing
the window mid-stream: the receiver stays up, keeps what it shows as the
protocol says, gives its memory back and serves the next sender."""

import random
import shutil
import socket
import struct
import threading
import time
import unittest

from image_fixtures import (deflate_zeros, icon_holding, jpeg_declaring, make_image, png_bytes,
                            png_of_zeros, tiff_of_zeros)
from network_cuts import PacketCut, private_network_namespace, receiver_end_open, receiver_queues
from receiver_process import (PORT, WIFI_PAIRED, WIRED_CONNECTED, WIRED_PAIRED, SharedReceiverTest,
                              crash_dialogs, process_counts, visible_windows)
from scenarios import CLOSE_STATES, close_in_state, crowd, stream_in_turn
from screen import assert_pixels_hold, fit_rect, frame_samples, wait_for_pixels
from util import wait_for
from ws_sender import (RFC_EXAMPLE_KEY, WIFI_SOURCE, WIRED_SOURCE, Sender, accept_value, frame_message,
                       served_after, upgrade_request, ws_frame, ws_header)

CLIENT_W, CLIENT_H = 832, 573
PNG_TOLERANCE = 4
MIB = 1024  # memory() reports KiB

# What a hostile sender may make the receiver hold at any moment, above what
# it held before: a 16 MiB message buffer and change. A frame decoded from a
# small file declaring over 64 megapixels would take at least 256 MiB.
PEAK_ALLOWANCE = 64 * MIB
# How far resident memory may stay above its starting point once the hostile
# senders are gone: heap the allocator keeps, not frames or buffers.
SETTLED_ALLOWANCE = 24 * MIB

# Kernel handles and GDI objects that may be in use for a moment (a paint, a
# socket being closed) when the counts are read; a leak per sender would
# show as dozens or thousands.
COUNT_ALLOWANCE = {"handles_listed": 8, "gdi_objects_table": 4}


def assert_counts_back(test, before, after):
    """Compares what the process probe counted, where the platform counts."""
    for name, allowance in COUNT_ALLOWANCE.items():
        if before.get(name) is not None and after.get(name) is not None:
            test.assertLessEqual(after[name], before[name] + allowance, f"{name}: {before[name]} before")


# The window goes and the process ends this soon after Alt+F4, whatever the
# receiver is doing (aim: 0.1 s).
CLOSE_BOUND = 0.3

# Two frames shown in turn by the well-behaved sender after each hostile one.
FRAMES = [
    (300, 400, [(250, 90, 90), (90, 250, 90), (90, 90, 250), (250, 250, 90)]),
    (400, 300, [(30, 30, 160), (160, 30, 30), (30, 160, 30), (160, 160, 160)]),
]
# A frame unlike both.
LAST_FRAME = (320, 240, [(200, 120, 40), (40, 120, 200), (120, 200, 40), (200, 40, 120)])


def paired_sender(test, source=WIRED_SOURCE):
    """A sender that has upgraded and paired, closed when the test ends."""
    sender = Sender(source)
    test.addCleanup(sender.close)
    sender.handshake()
    sender.pair()
    return sender


def rng(name):
    """Random bytes that are the same on every run, so a failure repeats."""
    return random.Random(name)


def random_bytes(name, size):
    return rng(name).randbytes(size)


def expect_close(code):
    def check(test, received):
        test.assertEqual(received[:4], b"\x88\x02" + struct.pack(">H", code))
    return check


def expect_nothing(test, received):
    test.assertEqual(received, b"")


def any_reply(test, received):
    """Random bytes may end in a close frame (1002 or 1009) or in our close."""
    if received:
        test.assertEqual(received[0], 0x88, f"not a close frame: {received[:16]!r}")


def send_ignoring_reset(sender, data):
    """The receiver may end the connection while we are still writing."""
    try:
        sender.send_raw(data)
    except (BrokenPipeError, ConnectionResetError):
        pass


def tiny_frames(count):
    """`count` masked messages of 0 to 3 bytes, text and binary in turn."""
    pick = rng("tiny frames")
    frames = []
    for i in range(count):
        payload = b"{}x"[:i % 4]
        key = pick.randbytes(4)
        masked = bytes(b ^ key[j % 4] for j, b in enumerate(payload))
        frames.append(bytes([0x81 if i % 2 else 0x82, 0x80 | len(payload)]) + key + masked)
    return b"".join(frames)


def fragment(opcode, payload, final):
    """One masked fragment of a message."""
    frame = bytearray(ws_frame(opcode, payload))
    if not final:
        frame[0] &= 0x7F
    return bytes(frame)


def ping_flood(sender, count):
    """Sends `count` pings in one go while a thread reads the pongs, which
    must come back in order, each with its ping's payload."""
    payloads = [struct.pack(">I", i) + b"p" * (i % 122) for i in range(count)]
    received = []
    failure = []

    def read():
        try:
            for _ in range(count):
                received.append(sender.recv_frame(timeout=60))
        except AssertionError as e:
            failure.append(e)

    reader = threading.Thread(target=read)
    reader.start()
    sender.send_raw(b"".join(ws_frame(0x9, p) for p in payloads))
    reader.join(90)
    if failure:
        raise failure[0]
    if received != [(0x8A, p) for p in payloads]:
        wrong = next(i for i, got in enumerate(received + [None]) if got != (0x8A, payloads[i]))
        raise AssertionError(f"{len(received)} pongs; the first wrong one is number {wrong}")


class HostileMessagesTest(SharedReceiverTest):
    """Upgraded senders that send what no phone would. A frame is on screen
    throughout, so what must not change is the frame."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.turn = 0
        cls.images = [make_image(w, h, corners, "png") for w, h, corners in FRAMES]
        cls.jpeg = make_image(640, 480, FRAMES[0][2], "jpeg")
        # Each of the two frames once, so that the codecs and buffers of a
        # normal frame are in place before the baseline is taken.
        cls.show_next()
        cls.show_next()
        cls.baseline = cls.receiver.memory()["rss"]
        cls.baseline_counts = process_counts()

    @classmethod
    def show_next(cls):
        """The next well-behaved sender pairs and shows the other frame."""
        cls.turn = (cls.turn + 1) % len(FRAMES)
        width, height, corners = FRAMES[cls.turn]
        with Sender(WIFI_SOURCE) as sender:
            sender.handshake()
            sender.pair()
            sender.send_image(cls.images[cls.turn])
            wait_for_pixels(cls.receiver, cls.samples(), PNG_TOLERANCE)
            sender.leave()

    @classmethod
    def samples(cls):
        width, height, corners = FRAMES[cls.turn]
        return frame_samples(fit_rect(CLIENT_W, CLIENT_H, width, height), corners)

    def bad_images(self):
        jpeg = self.jpeg
        png = self.images[0]
        return [
            ("truncated JPEG", jpeg[:len(jpeg) // 2]),
            ("truncated PNG", png[:len(png) // 2]),
            ("PNG signature, then noise", png[:8] + random_bytes("noise", 4000)),
            ("empty PNG, 0 x 0", png_of_zeros(0, 0)),
            ("PNG bomb: 30000 x 30000 with a tiny IDAT", png_bytes(30000, 30000, deflate_zeros(64))),
            # Each of these decodes to more than 64 megapixels from 1 to 80 KB,
            # behind a header that is not a plain PNG, GIF or BMP one.
            ("JPEG of 12000 x 12000 with a stray byte before its frame header",
             jpeg_declaring(jpeg, 12000, 12000, junk=b"\x00")),
            ("TIFF of 9000 x 9000", tiff_of_zeros(9000, 9000)),
            ("icon holding a PNG of 9000 x 9000", icon_holding(png_of_zeros(9000, 9000))),
        ]

    def hostile_senders(self):
        """(name, what the sender does after the upgrade, check of what the
        receiver sent back before closing)."""
        cases = [
            ("random bytes read as frames",
             lambda s: send_ignoring_reset(s, b"\x82" + random_bytes("framed", 256 * 1024)), any_reply),
            ("random bytes read as raw text",
             lambda s: send_ignoring_reset(s, b"{" + random_bytes("raw", 256 * 1024)), any_reply),
            ("a frame declaring 2^63 bytes", lambda s: s.send_raw(ws_header(0x1, 1 << 63)),
             expect_close(1002)),
            ("a frame declaring 16 MiB + 1", lambda s: s.send_raw(ws_header(0x2, 16 * 1024 * 1024 + 1)),
             expect_close(1009)),
            ("a frame declaring 16 MiB, then the sender goes after 1 MiB",
             lambda s: s.send_raw(ws_header(0x2, 16 * 1024 * 1024) + bytes(1024 * 1024)), expect_nothing),
            ("100,000 tiny frames", lambda s: (s.send_raw(tiny_frames(100_000)), s.ping()),
             expect_nothing),
            ("10,000 pings", lambda s: ping_flood(s, 10_000), expect_nothing),
        ]
        for name, image in self.bad_images():
            cases.append((name, lambda s, image=image: s.send_text(frame_message(image)), expect_nothing))
        return cases

    def test_hostile_senders_leave_the_frame_and_the_next_sender_is_served(self):
        rises = []
        for name, act, check in self.hostile_senders():
            with self.subTest(name):
                before = self.receiver.memory()["rss"]
                self.receiver.reset_peak_memory()
                with Sender() as sender:
                    sender.handshake()
                    act(sender)
                    # Returns once the receiver has closed its end, so it is
                    # done with everything this sender sent.
                    check(self, sender.finish(timeout=60))
                self.assertTrue(self.receiver.alive())
                assert_pixels_hold(self.receiver, self.samples(), PNG_TOLERANCE)
                memory = self.receiver.memory()
                self.assertLessEqual(memory["peak"] - before, PEAK_ALLOWANCE,
                                     f"peak {memory['peak'] // MIB} MiB from {before // MIB} MiB")
                rises.append(f"{name}: {(memory['peak'] - before) / MIB:+.1f} MiB")
                self.show_next()
        settled = self.receiver.memory()["rss"]
        counts = process_counts()
        print("\npeak resident memory above that before each sender:\n  " + "\n  ".join(rises))
        print(f"resident {self.baseline / MIB:.1f} MiB before, {settled / MIB:.1f} MiB after; "
              f"handles {self.baseline_counts['handles_listed']} -> {counts['handles_listed']}, "
              f"GDI objects {self.baseline_counts['gdi_objects_table']} -> {counts['gdi_objects_table']}")
        assert_counts_back(self, self.baseline_counts, counts)
        self.assertLessEqual(settled - self.baseline, SETTLED_ALLOWANCE,
                             f"{settled // MIB} MiB after, {self.baseline // MIB} MiB before")

    def test_frame_in_100000_fragments_is_joined_and_shown(self):
        corners = [(200, 120, 40), (40, 120, 200), (120, 200, 40), (200, 40, 120)]
        text = frame_message(make_image(320, 240, corners, "png")).encode()
        # Padding in front of the image field: 100,000 fragments of a byte or two.
        text = text[:1] + b'"pad":"' + b"." * 100_000 + b'",' + text[1:]
        count = 100_000
        cuts = [i * len(text) // count for i in range(count + 1)]
        stream = b"".join(fragment(0x1 if i == 0 else 0x0, text[cuts[i]:cuts[i + 1]], i == count - 1)
                          for i in range(count))
        with Sender() as sender:
            sender.handshake()
            sender.send_raw(stream)
            wait_for_pixels(self.receiver, frame_samples(fit_rect(CLIENT_W, CLIENT_H, 320, 240), corners),
                            PNG_TOLERANCE, timeout=30)
            sender.leave()
        self.show_next()


class HostileOpeningsTest(SharedReceiverTest):
    """What arrives before the upgrade, and connections that send nothing.
    No frame is ever shown here, so the status line stays in view."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.serve_next()
        cls.baseline = cls.receiver.memory()["rss"]
        cls.baseline_files = cls.receiver.open_files()
        cls.baseline_counts = process_counts()

    @classmethod
    def serve_next(cls):
        with Sender(WIFI_SOURCE) as sender:
            sender.handshake()
            sender.pair()
            cls.receiver.wait_for_status(WIFI_PAIRED)
            sender.leave()

    def test_hostile_requests_and_the_next_sender_is_served(self):
        key = RFC_EXAMPLE_KEY
        standard = upgrade_request(key)
        head = standard[:-2]  # the header lines without the blank line
        exact = head + b"X-Pad: " + b"a" * (4095 - len(head) - 11) + b"\r\n\r\n"
        self.assertEqual(len(exact), 4095)
        padding = b"X-Pad: " + b"a" * 4096 + b"\r\n"
        long_header = head + padding * 256  # 1 MiB that never ends its header

        def answered_and_pairs(s):
            reply = s.recv_until(b"\r\n\r\n")
            self.assertIn(f"Sec-WebSocket-Accept: {accept_value(key)}\r\n".encode(), reply)
            s.pair()

        def answered(s):
            reply = s.recv_until(b"\r\n\r\n")
            self.assertEqual(len(reply), 129)
            self.assertIn(f"Sec-WebSocket-Accept: {accept_value(key)}\r\n".encode(), reply)

        # (name, request bytes, what the sender does next, expected status,
        # bytes left for the sender when the receiver closes)
        cases = [
            ("64 KiB of random bytes", random_bytes("before upgrade", 64 * 1024), None,
             WIRED_CONNECTED, b""),
            ("300 random bytes, then the sender closes", random_bytes("short", 300), None,
             WIRED_CONNECTED, b""),
            ("1 MiB that never passes", b"POST /x HTTP/1.1\r\n" + padding * 256, None,
             WIRED_CONNECTED, b""),
            ("a request of exactly 4095 bytes", exact, answered_and_pairs, WIRED_PAIRED, b""),
            ("a request of 1 MiB, answered after its first 4095 bytes", long_header, answered,
             WIRED_CONNECTED, b""),
        ]
        for name, request, then, status, back in cases:
            with self.subTest(name):
                self.receiver.reset_peak_memory()
                before = self.receiver.memory()["rss"]
                with Sender() as sender:
                    send_ignoring_reset(sender, request)
                    if then:
                        then(sender)
                    self.assertEqual(sender.finish(timeout=10), back)
                self.assertTrue(self.receiver.alive())
                self.receiver.wait_for_status(status)
                memory = self.receiver.memory()
                self.assertLessEqual(memory["peak"] - before, PEAK_ALLOWANCE)
                self.serve_next()
        self.assertLessEqual(self.receiver.memory()["rss"] - self.baseline, SETTLED_ALLOWANCE)

    def test_port_scan_of_1000_connections_then_a_sender_is_served(self):
        # Two scans of 500. Wine counts the size of the process's handle
        # table, which grows with the most connections open at once (dozens
        # are read side by side) and never shrinks: a leak shows as a count
        # that keeps growing from the first scan to the second.
        counts_after = []
        for _ in range(2):
            for _ in range(500):
                probe = socket.create_connection((WIRED_SOURCE, PORT), timeout=5)
                probe.close()
            started = time.monotonic()
            with Sender(WIFI_SOURCE, timeout=60) as sender:
                # The backlog of closed connections is worked through first.
                served = served_after(sender, started, timeout=60)
                sender.pair()
                self.receiver.wait_for_status(WIFI_PAIRED)
                sender.leave()
            print(f"\nserved {served:.1f} s after a scan of 500 connections")
            counts_after.append(process_counts())
        self.assertLessEqual(self.receiver.memory()["rss"] - self.baseline, SETTLED_ALLOWANCE)
        # Every socket of the scan was closed.
        self.assertLessEqual(self.receiver.open_files(), self.baseline_files + 2)
        assert_counts_back(self, counts_after[0], counts_after[1])


class WaitingSenderTest(SharedReceiverTest):
    """A sender waiting behind a connection that will never send, that has
    gone without a word, or that is alive and well."""

    def test_sender_behind_five_silent_connections_is_served(self):
        silent = [Sender() for _ in range(5)]
        for s in silent:
            self.addCleanup(s.close)
        started = time.monotonic()
        with Sender(WIFI_SOURCE, timeout=30) as sender:
            served = served_after(sender, started, timeout=30)
            sender.pair()
            sender.leave()
        print(f"\nserved {served:.1f} s behind five silent connections")
        for s in silent:
            self.assertEqual(s.finish(timeout=10), b"")

    def test_sender_that_keeps_sending_is_never_cut_off_by_a_waiting_one(self):
        images = [make_image(w, h, corners, "png") for w, h, corners in FRAMES]
        live = paired_sender(self)
        waiting = Sender(WIFI_SOURCE)
        self.addCleanup(waiting.close)
        waiting.sock.sendall(upgrade_request(RFC_EXAMPLE_KEY))

        # Frames back to back, then a ping after 7 s (the keep-alive probes
        # in that pause are answered) and another after 4 s: 14 s in all,
        # past every time limit the receiver has, with no pause of 10 s.
        turn = stream_in_turn(live, images, 3)
        for pause in (7, 4):
            waiting.assert_silent(pause)
            live.ping()
        live.pair()
        width, height, corners = FRAMES[turn]
        shown = frame_samples(fit_rect(CLIENT_W, CLIENT_H, width, height), corners)
        assert_pixels_hold(self.receiver, shown, PNG_TOLERANCE, duration=0.5)

        live.leave()
        waiting.recv_until(b"\r\n\r\n")

    @unittest.skipUnless(private_network_namespace() and shutil.which("iptables"),
                         "needs iptables in a network namespace of the test run's own")
    def test_vanished_sender_is_let_go_and_the_waiting_one_served(self):
        vanishing_address = "127.0.0.3"
        gone = Sender(vanishing_address)
        self.addCleanup(gone.close)
        gone.handshake()
        gone.pair()
        # Half a frame: the receiver waits for the rest, with nothing of its
        # own left unacknowledged.
        gone.send_raw(ws_frame(0x1, frame_message(bytes(3000)).encode())[:2000])
        last_sent = time.monotonic()
        wait_for(lambda: receiver_queues(gone) == (0, 0), 5,
                 what="the receiver to take in the half frame and see its reply acknowledged")

        waiting = Sender()
        self.addCleanup(waiting.close)
        waiting.sock.sendall(upgrade_request(RFC_EXAMPLE_KEY))
        waiting.assert_silent(0.5)

        with PacketCut(vanishing_address):
            cut = time.monotonic()
            # Let go when it has been quiet for 10 s with another waiting, or
            # by keep-alive (5 s idle, then probes), both counted from its
            # last packet.
            waiting.recv_until(b"\r\n\r\n", timeout=20 - (cut - last_sent))
            served = time.monotonic()
        print(f"\nserved {served - cut:.1f} s after the sender before it vanished was cut off, "
              f"{served - last_sent:.1f} s after it last sent")
        waiting.pair()
        waiting.leave()


# A phone back on a new connection is answered within this long of
# connecting, however recently its old connection last delivered anything.
# The receiver's rule is 0.75 s; the bound leaves room for a loaded 2-core
# machine and still fails without the rule (the wait is then 10 s or more).
RECONNECT_BOUND = 2.5
RETURNING_ADDRESS = "127.0.0.3"


class ReturningSenderTest(SharedReceiverTest):
    """A phone whose connection broke without a close (its Wi-Fi dropped or
    roamed) and that connects again from its address. To the receiver the old
    connection is only quiet, so a sender that stops sending stands in for it.
    The old phone streams the first frame, the one back shows the second."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.images = [make_image(w, h, corners, "png") for w, h, corners in FRAMES[:2]]

    def samples(self, turn):
        width, height, corners = FRAMES[turn]
        return frame_samples(fit_rect(CLIENT_W, CLIENT_H, width, height), corners)

    def streaming_phone(self):
        phone = Sender(RETURNING_ADDRESS)
        self.addCleanup(phone.close)
        phone.handshake()
        phone.pair()
        self.stream(phone, 0.3)
        wait_for_pixels(self.receiver, self.samples(0), PNG_TOLERANCE)
        return phone

    def stream(self, phone, seconds):
        """Frames back to back for `seconds`; the last one has been taken in
        when this returns."""
        until = time.monotonic() + seconds
        while True:
            phone.send_image(self.images[0])
            phone.ping()
            if time.monotonic() >= until:
                return

    def shows_second_frame(self, phone, connected):
        phone.pair()
        phone.send_image(self.images[1])
        wait_for_pixels(self.receiver, self.samples(1), PNG_TOLERANCE)
        shown = time.monotonic() - connected
        phone.leave()
        return shown

    def test_phone_back_on_a_new_connection_is_served_at_once(self):
        def came_and_went():
            # Held while the phone streams, then gone before its turn: it
            # must not keep the phone that comes back waiting.
            probe = Sender(WIFI_SOURCE)
            local = probe.sock.getsockname()
            wait_for(lambda: receiver_end_open(local), 5, what="the probe connected")
            probe.close()
            wait_for(lambda: not receiver_end_open(local), 5, what="the receiver to let the probe go")

        # (name, what happens while the phone still streams, seconds between
        # the cut and the phone connecting again)
        cases = [
            ("back the moment its last frame arrived", None, 0.0),
            ("back after a second without a packet", None, 1.2),
            ("back after a connection from elsewhere came and went", came_and_went, 0.0),
        ]
        for name, meanwhile, pause in cases:
            with self.subTest(name):
                old = self.streaming_phone()
                if meanwhile:
                    meanwhile()
                self.stream(old, 0.1)
                # From here on the old phone sends nothing.
                if pause:
                    time.sleep(pause)
                with Sender(RETURNING_ADDRESS) as back:
                    back.handshake()
                    answered = time.monotonic() - back.connected_at
                    shown = self.shows_second_frame(back, back.connected_at)
                print(f"\n{name}: answered {answered:.2f} s after connecting, "
                      f"its frame on screen after {shown:.2f} s")
                self.assertLessEqual(answered, RECONNECT_BOUND)

    def test_newcomer_from_the_same_address_waits_while_the_old_one_streams(self):
        # Two devices behind one address (two phones over adb reverse): the
        # one that keeps streaming keeps the screen.
        old = self.streaming_phone()
        newcomer = Sender(RETURNING_ADDRESS)
        self.addCleanup(newcomer.close)
        newcomer.sock.sendall(upgrade_request(RFC_EXAMPLE_KEY))
        self.stream(old, 2.0)
        newcomer.assert_silent(0.05)
        assert_pixels_hold(self.receiver, self.samples(0), PNG_TOLERANCE, duration=0.2)

        # Once it has gone, the newcomer is served within the same bound of
        # the old one's last packet.
        self.stream(old, 0)
        last_packet = time.monotonic()
        reply = newcomer.recv_until(b"\r\n\r\n")
        answered = time.monotonic() - last_packet
        self.assertIn(f"Sec-WebSocket-Accept: {accept_value(RFC_EXAMPLE_KEY)}\r\n".encode(), reply)
        self.shows_second_frame(newcomer, last_packet)
        print(f"\nanswered {answered:.2f} s after the last packet of the streaming sender before it")
        self.assertLessEqual(answered, RECONNECT_BOUND)


class CrowdTest(SharedReceiverTest):
    """Many connections at once: newcomers are read side by side, and one
    that holds a place without being a sender gives it up to one that is."""

    def test_sender_behind_a_crowd_is_answered_within_a_second(self):
        for kind in ("silent", "stalled"):
            with self.subTest(kind):
                ahead = crowd(kind, 200)
                try:
                    with Sender(WIFI_SOURCE, timeout=30) as sender:
                        sender.handshake()
                        answered = time.monotonic() - sender.connected_at
                        sender.pair()
                        self.receiver.wait_for_status(WIFI_PAIRED)
                        sender.leave()
                finally:
                    for s in ahead:
                        s.close()
                print(f"\nanswered {answered:.2f} s after connecting behind 200 {kind} connections")
                self.assertLessEqual(answered, 1.0)

    def test_streaming_sender_keeps_its_place_while_a_crowd_comes(self):
        images = [make_image(w, h, corners, "png") for w, h, corners in FRAMES]
        live = paired_sender(self)
        # Silent, stalled, and whole requests that wait their turn.
        ahead = crowd("silent", 100) + crowd("stalled", 100)
        waiting = [Sender(WIFI_SOURCE) for _ in range(20)]
        for s in ahead + waiting:
            self.addCleanup(s.close)
        for s in waiting:
            s.sock.sendall(upgrade_request(RFC_EXAMPLE_KEY))
        stream_in_turn(live, images, 3)
        # Then a frame unlike both: a paint of the one before the last may
        # still land, and the one before that looks like the last.
        width, height, corners = LAST_FRAME
        live.send_image(make_image(width, height, corners, "png"))
        live.ping()
        shown = frame_samples(fit_rect(CLIENT_W, CLIENT_H, width, height), corners)
        wait_for_pixels(self.receiver, shown, PNG_TOLERANCE)
        assert_pixels_hold(self.receiver, shown, PNG_TOLERANCE, duration=0.5)
        live.pair()
        for s in waiting:
            s.assert_silent(0.01)
        live.leave()
        # Its turn over, the first whole request that waited is served.
        waiting[0].recv_until(b"\r\n\r\n")


class ShutdownTest(unittest.TestCase):
    def test_window_closes_at_once_idle_with_a_silent_connection_and_streaming(self):
        colours = FRAMES[0][2]
        image = make_image(1280, 720, colours, "jpeg", noise=True)
        shown = frame_samples(fit_rect(CLIENT_W, CLIENT_H, 1280, 720), colours)
        for state in CLOSE_STATES:
            with self.subTest(state):
                code, took, gone = close_in_state(state, image, shown)
                print(f"\n{state}: closed in {took:.3f} s")
                self.assertEqual(code, 0, f"exit code after {took:.1f} s")
                self.assertTrue(gone, "the window outlived the process")
                self.assertLessEqual(took, CLOSE_BOUND)

    def test_alt_f4_while_a_sender_streams_repeatedly(self):
        colours = FRAMES[0][2]
        image = make_image(1280, 720, colours, "jpeg", noise=True)
        shown = frame_samples(fit_rect(CLIENT_W, CLIENT_H, 1280, 720), colours)
        # In the last cycle a newcomer waits, taken from the backlog but not
        # yet served.
        for cycle, newcomer_waits in enumerate([False, False, True]):
            with self.subTest(cycle=cycle):
                code, took, _ = close_in_state("streaming", image, shown, pieces=20, newcomer=newcomer_waits)
                # None: still running when the 5 s bound ran out.
                self.assertEqual(code, 0, f"exit code after {took:.1f} s")
                self.assertEqual(crash_dialogs(), [])
                wait_for(lambda: not visible_windows(), 5, what="the window to go")


if __name__ == "__main__":
    unittest.main()
