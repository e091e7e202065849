"""The upgrade exchange and the listener: which requests are answered and
with what, how senders are told apart, and how one sender at a time is served."""

import base64
import os
import socket
import time
import unittest

from receiver_process import (INITIAL_STATUS, PORT, PORT_IN_USE, WIFI_CONNECTED, WIFI_PAIRED,
                              WIRED_CONNECTED, WIRED_PAIRED, Receiver, SharedReceiverTest)
from ws_sender import RFC_EXAMPLE_KEY, WIFI_SOURCE, WIRED_SOURCE, Sender, accept_value, upgrade_request

EXAMPLE_REPLY = (b"HTTP/1.1 101 Switching Protocols\r\n"
                 b"Upgrade: websocket\r\n"
                 b"Connection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")


class HandshakeTest(SharedReceiverTest):
    def test_requests_answered_with_the_example_reply(self):
        self.assertEqual(len(EXAMPLE_REPLY), 129)
        cases = [
            ("RFC example key", upgrade_request(RFC_EXAMPLE_KEY)),
            ("no key", upgrade_request(None)),
            ("plain page request", b"GET /index.html HTTP/1.1\r\nHost: pc\r\n\r\n"),
            ("POST with the upgrade header", b"POST /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"),
        ]
        for name, request in cases:
            with self.subTest(name), Sender() as sender:
                sender.send_raw(request)
                self.assertEqual(sender.recv_exact(len(EXAMPLE_REPLY)), EXAMPLE_REPLY)
                # The pong comes next: nothing followed the reply.
                sender.ping()

    def test_random_key_gets_its_own_accept_value(self):
        with Sender() as sender:
            key = base64.b64encode(os.urandom(16)).decode()
            reply = sender.handshake(key)  # checks the accept value
            self.assertEqual(len(reply), 129)
            self.assertIn(f"Sec-WebSocket-Accept: {accept_value(key)}\r\n".encode(), reply)

    def test_refused_requests_get_no_byte(self):
        cases = [
            ("lower-case request line, no upgrade header", b"get / HTTP/1.1\r\nHost: pc\r\n\r\n"),
            ("both patterns in another case", b"get / HTTP/1.1\r\nupgrade: WebSocket\r\n\r\n"),
            ("pattern after a zero byte", b"\x00GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"),
        ]
        for name, request in cases:
            with self.subTest(name), Sender() as sender:
                sender.send_raw(request)
                # Well before the 5 s given to a silent peer.
                sender.wait_closed(timeout=3.0)

    def test_status_names_the_connection_kind_and_stays_after_it_leaves(self):
        cases = [(WIRED_SOURCE, WIRED_CONNECTED), (WIFI_SOURCE, WIFI_CONNECTED)]
        # The one the screen does not show yet goes first, so both are seen to change it.
        current = self.receiver.status()
        cases.sort(key=lambda case: case[1] == current)
        for source, status in cases:
            with self.subTest(source), Sender(source) as sender:
                sender.handshake()
                self.receiver.wait_for_status(status)
                sender.leave()
                self.receiver.assert_status_holds(status)

    def test_second_sender_waits_until_the_first_leaves(self):
        first = Sender(WIRED_SOURCE)
        self.addCleanup(first.close)
        first.handshake()
        self.receiver.wait_for_status(WIRED_CONNECTED)

        second = Sender(WIFI_SOURCE)
        self.addCleanup(second.close)
        key = base64.b64encode(os.urandom(16)).decode()
        second.send_raw(upgrade_request(key))
        self.receiver.assert_status_holds(WIRED_CONNECTED)
        second.assert_silent(0.2)
        first.ping()  # the first is still served

        first.leave()
        reply = second.recv_until(b"\r\n\r\n")
        self.assertIn(f"Sec-WebSocket-Accept: {accept_value(key)}\r\n".encode(), reply)
        self.receiver.wait_for_status(WIFI_CONNECTED)

    def test_quiet_sender_gives_way_but_a_sending_one_does_not(self):
        first = Sender(WIRED_SOURCE)
        self.addCleanup(first.close)
        first.handshake()
        first.pair()

        second = Sender(WIFI_SOURCE)
        self.addCleanup(second.close)
        second.send_raw(upgrade_request(None))
        # A first sender that keeps sending holds its place, however long.
        kept_until = time.monotonic() + 13.0
        while time.monotonic() < kept_until:
            first.ping()
            second.assert_silent(0.9)

        # Once it goes quiet, the waiting one is served after about 10 s.
        quiet_since = time.monotonic()
        second.recv_until(b"\r\n\r\n", timeout=15.0)
        waited = time.monotonic() - quiet_since
        self.assertGreaterEqual(waited, 8.0)
        self.assertLessEqual(waited, 13.0)
        first.wait_closed(timeout=2.0)
        self.receiver.wait_for_status(WIFI_CONNECTED)

    def test_request_in_pieces(self):
        # Each cut is followed by a pause as long as a standard client's stack
        # can make: a retransmitted segment, or a last write held back by Nagle
        # until Windows' delayed ACK (200 ms).
        cases = [
            ("inside GET /", lambda request: 2),
            ("inside the key", lambda request: request.index(b"Sec-WebSocket-Key") + 24),
            ("before the blank line", lambda request: len(request) - 2),
        ]
        for name, cut_at in cases:
            with self.subTest(name), Sender() as sender:
                key = base64.b64encode(os.urandom(16)).decode()
                request = upgrade_request(key)
                cut = cut_at(request)
                sender.send_raw(request[:cut], pieces=3, pause=0.02)
                time.sleep(0.3)
                sender.send_raw(request[cut:], pieces=2, pause=0.02)
                reply = sender.recv_until(b"\r\n\r\n")
                self.assertEqual(len(reply), 129)
                self.assertIn(f"Sec-WebSocket-Accept: {accept_value(key)}\r\n".encode(), reply)
                sender.pair()  # and the connection goes on as a WebSocket

    def test_silent_connection_is_let_go(self):
        with Sender() as silent:
            held = silent.wait_closed(timeout=8.0)
        self.assertGreaterEqual(held, 4.0)
        self.assertLessEqual(held, 7.0)
        with Sender(WIFI_SOURCE) as sender:
            sender.handshake()
            sender.pair()


class PortTest(unittest.TestCase):
    """A port that can't be had is said on screen, and taken once it is free."""

    def test_port_held_by_another_program_then_freed(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        # Connections left in TIME-WAIT by earlier tests would block a plain bind.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", PORT))
        holder.listen()

        receiver = Receiver().start(wait_listening=False)
        self.addCleanup(receiver.stop)
        receiver.wait_for_status(PORT_IN_USE)
        with Sender() as sender:
            sender.send_raw(upgrade_request(RFC_EXAMPLE_KEY))
            holder.settimeout(5)
            accepted, _ = holder.accept()  # the port's owner got the sender, not the receiver
            accepted.close()
        receiver.assert_status_holds(PORT_IN_USE)

        # Tried again every 2 s: once the port is free, the receiver listens
        # and says it waits, and serves.
        holder.close()
        receiver.wait_for_status(INITIAL_STATUS, timeout=5)
        with Sender(WIFI_SOURCE) as sender:
            sender.handshake()
            sender.pair()
            receiver.wait_for_status(WIFI_PAIRED)

    def test_second_receiver_beside_a_first(self):
        first = Receiver().start()
        self.addCleanup(first.stop)
        second = Receiver().start(wait_listening=False, beside=first)
        self.addCleanup(second.stop)
        second.wait_for_status(PORT_IN_USE)

        # The first keeps the port and serves (its window is under the
        # second's: the paired reply says who answered); the second only
        # says the port is taken.
        with Sender() as sender:
            sender.handshake()
            sender.pair()
            second.assert_status_holds(PORT_IN_USE)
            sender.leave()

        # Gone (ended as a crashed or killed receiver would end), the first
        # frees the port for the second.
        first.process.kill()
        first.process.wait(timeout=10)
        second.wait_for_status(INITIAL_STATUS, timeout=5)
        with Sender() as sender:
            sender.handshake()
            sender.pair()
            second.wait_for_status(WIRED_PAIRED)


if __name__ == "__main__":
    unittest.main()
