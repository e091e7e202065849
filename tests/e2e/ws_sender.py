"""Talking to the receiver as a sender does: a TCP connection that behaves
like a standard WebSocket client (upgrade request, accept value, masked
frames), the pair and frame messages and the paired reply, and the timing of
being served."""

import base64
import hashlib
import os
import socket
import struct
import time

from receiver_process import PORT

WIRED_SOURCE = "127.0.0.1"
WIFI_SOURCE = "127.0.0.2"  # any source but 127.0.0.1 counts as Wi-Fi

PAIRED_REPLY = b'\x81\x33{"type":"paired","data":{"sessionId":"ov-win-100"}}'

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
RFC_EXAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ=="


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key.encode() + WS_GUID).digest()).decode()


def upgrade_request(key=None, host="127.0.0.1:9595"):
    lines = ["GET / HTTP/1.1", f"Host: {host}", "Upgrade: websocket", "Connection: Upgrade"]
    if key is not None:
        lines.append(f"Sec-WebSocket-Key: {key}")
    lines.append("Sec-WebSocket-Version: 13")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def frame_head(opcode, length, mask_key=None):
    """A final frame's header declaring `length`, whatever that is: with the
    64-bit length field once it is past 16 bits; masked when there is a key."""
    bit = 0x80 if mask_key is not None else 0
    head = bytes([0x80 | opcode])
    if length < 126:
        head += bytes([bit | length])
    elif length < 1 << 16:
        head += bytes([bit | 126]) + struct.pack(">H", length)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", length)
    return head + (mask_key or b"")


def ws_frame(opcode, payload, mask=True):
    """One final frame as a client sends it: masked with a fresh random key."""
    n = len(payload)
    if not mask:
        return frame_head(opcode, n) + payload
    key = os.urandom(4)
    # XOR as one big integer: a byte loop takes seconds for a frame of a megabyte.
    stream = (key * (n // 4 + 1))[:n]
    body = (int.from_bytes(payload, "big") ^ int.from_bytes(stream, "big")).to_bytes(n, "big")
    return frame_head(opcode, n, key) + body


def ws_header(opcode, length, mask_key=b"\x00\x00\x00\x00"):
    """A final masked frame's header declaring `length`."""
    return frame_head(opcode, length, mask_key)


def pair_message(code="123456"):
    return '{"type":"pair","code":"%s"}' % code


def frame_message(image_bytes):
    return '{"type":"frame","image":"%s"}' % base64.b64encode(image_bytes).decode()


class Sender:
    """A TCP connection to the receiver that behaves like a standard WebSocket
    client: random Sec-WebSocket-Key, verified accept value, every frame masked
    with a random key. source picks the address the receiver sees."""

    def __init__(self, source=WIRED_SOURCE, timeout=5.0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            self.sock.bind((source, 0))
            self.sock.settimeout(timeout)
            # The listener takes every IPv4 address; a Wi-Fi phone dials the PC's own.
            self.sock.connect((source, PORT))
        except OSError:
            self.sock.close()
            raise
        self.connected_at = time.monotonic()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    def send_raw(self, data, pieces=1, pause=0.0):
        """Writes data in `pieces` writes of about equal size, pausing between."""
        size = max(1, -(-len(data) // pieces))
        for i in range(0, len(data), size):
            if i and pause:
                time.sleep(pause)
            self.sock.sendall(data[i:i + size])

    def _read(self, deadline, size):
        """One read of up to `size` bytes: what came, b"" once the receiver
        has closed its end, or None once the deadline has passed."""
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            self.sock.settimeout(remaining)
            try:
                return self.sock.recv(size)
            except socket.timeout:
                continue

    def _more(self, data, deadline, size, what):
        """data and what arrives next (up to `size` bytes); an AssertionError
        that starts with `what` once the deadline passes or the receiver
        closes first."""
        piece = self._read(deadline, size)
        if piece is None:
            raise AssertionError(f"{what} before the time-out: {data[:200]!r}")
        if not piece:
            raise AssertionError(f"{what} before the connection closed: {data[:200]!r}")
        return data + piece

    def recv_exact(self, n, timeout=5.0):
        deadline = time.monotonic() + timeout
        data = b""
        while len(data) < n:
            data = self._more(data, deadline, n - len(data), f"got {len(data)} of {n} bytes")
        return data

    def recv_until(self, marker, limit=8192, timeout=5.0):
        deadline = time.monotonic() + timeout
        data = b""
        while marker not in data:
            if len(data) > limit:
                raise AssertionError(f"no {marker!r} in {data[:200]!r}")
            data = self._more(data, deadline, limit, f"no {marker!r}")
        return data

    def wait_closed(self, timeout=5.0):
        """Waits for the receiver to end the connection without sending a byte;
        returns the seconds since connecting."""
        try:
            piece = self._read(time.monotonic() + timeout, 4096)
        except ConnectionResetError:
            piece = b""
        if piece is None:
            raise AssertionError(f"connection still open after {timeout} s")
        if piece:
            raise AssertionError(f"expected the connection to close, got {piece[:80]!r}")
        return time.monotonic() - self.connected_at

    def finish(self, timeout=5.0):
        """Ends our side (if the receiver has not already ended the connection)
        and returns whatever it still sent before closing its end."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        deadline = time.monotonic() + timeout
        data = b""
        while True:
            try:
                piece = self._read(deadline, 65536)
            except ConnectionResetError:
                return data
            if piece is None:
                raise AssertionError(f"connection still open after {timeout} s; got {data[:80]!r}")
            if not piece:
                return data
            data += piece

    def assert_silent(self, duration):
        """Nothing arrives (and the connection stays open) for `duration` s."""
        self.sock.settimeout(duration)
        try:
            piece = self.sock.recv(4096)
        except socket.timeout:
            return
        raise AssertionError(f"expected silence, got {piece[:80]!r}")

    def leave(self, timeout=5.0):
        """Ends the connection from our side and waits until the receiver has
        closed its end too, so it has seen the sender leave."""
        self.sock.shutdown(socket.SHUT_WR)
        self.wait_closed(timeout)
        self.close()

    # WebSocket ------------------------------------------------------------

    def handshake(self, key=None):
        """Sends an upgrade request with a fresh random key (or `key`) and
        checks the 101 reply as a client must; returns the reply bytes."""
        key = key or base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(upgrade_request(key))
        reply = self.recv_until(b"\r\n\r\n")
        head = reply[:reply.index(b"\r\n\r\n") + 4]
        if reply != head:
            raise AssertionError(f"bytes after the 101 reply: {reply[len(head):][:80]!r}")
        lines = head.decode("latin-1").split("\r\n")
        if lines[0] != "HTTP/1.1 101 Switching Protocols":
            raise AssertionError(f"not a 101 reply: {head!r}")
        headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
        if headers.get("sec-websocket-accept") != accept_value(key):
            raise AssertionError(f"accept value {headers.get('sec-websocket-accept')!r} does not match "
                                 f"key {key!r} (expected {accept_value(key)!r})")
        return head

    def send_frame(self, opcode, payload, pieces=1, mask=True):
        self.send_raw(ws_frame(opcode, payload, mask=mask), pieces=pieces)

    def send_text(self, message, pieces=1):
        self.send_frame(0x1, message.encode(), pieces=pieces)

    def recv_frame(self, timeout=5.0):
        """(opcode, payload) of the next frame from the receiver, which must
        not be masked."""
        b0, b1 = self.recv_exact(2, timeout)
        if b1 & 0x80:
            raise AssertionError("the receiver masked a frame")
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self.recv_exact(2, timeout))[0]
        elif n == 127:
            n = struct.unpack(">Q", self.recv_exact(8, timeout))[0]
        return b0, self.recv_exact(n, timeout) if n else b""

    def ping(self, payload=b"sync"):
        """Round trip: everything sent before has been taken in when it returns,
        and nothing was sent to us in between."""
        self.send_frame(0x9, payload)
        got = self.recv_frame()
        if got != (0x8A, payload):
            raise AssertionError(f"expected a pong with {payload!r}, got {got!r}")

    def pair(self, code="123456"):
        self.send_text(pair_message(code))
        reply = self.recv_exact(len(PAIRED_REPLY))
        if reply != PAIRED_REPLY:
            raise AssertionError(f"paired reply {reply!r}")

    def send_image(self, image_bytes, pieces=1):
        self.send_text(frame_message(image_bytes), pieces=pieces)


def served_after(sender, started, timeout):
    """Sends an upgrade request on a connected sender and waits for the
    receiver's answer; returns the seconds from `started` to the answer."""
    sender.sock.sendall(upgrade_request(RFC_EXAMPLE_KEY))
    sender.recv_until(b"\r\n\r\n", timeout=timeout)
    return time.monotonic() - started
