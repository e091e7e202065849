"""Robustness scenarios that tests/e2e/test_robustness.py checks and
bench/robustness.py measures, written once: a sender streaming, on a thread
of its own or for a while, a crowd of connections that hold a place without being senders, and
closing the window idle, with a silent connection or mid-stream."""

import contextlib
import socket
import threading
import time

from network_cuts import receiver_end_open
from receiver_process import PORT, Receiver, visible_windows
from screen import wait_for_pixels
from util import wait_for
from ws_sender import RFC_EXAMPLE_KEY, WIFI_SOURCE, WIRED_SOURCE, Sender, upgrade_request

CLOSE_STATES = ("idle", "silent connection", "streaming")


@contextlib.contextmanager
def streaming(sender, image, pieces=1):
    """While the block runs, a thread sends `image` again and again, each in
    `pieces` writes, until the receiver ends the connection. At the end the
    sender is closed (which also frees a write the receiver no longer reads)
    and the thread joined."""
    stop = threading.Event()

    def stream():
        try:
            while not stop.is_set():
                sender.send_image(image, pieces=pieces)
        except OSError:
            pass

    streamer = threading.Thread(target=stream, daemon=True)
    streamer.start()
    try:
        yield
    finally:
        stop.set()
        sender.close()
        streamer.join(10)


def stream_in_turn(sender, images, seconds):
    """Sends the images in turn, back to back, each taken in (a ping) before
    the next, for `seconds`; returns the index of the last one sent."""
    until = time.monotonic() + seconds
    turn = 0
    while True:
        turn = (turn + 1) % len(images)
        sender.send_image(images[turn])
        sender.ping()
        if time.monotonic() >= until:
            return turn


def crowd(kind, count, source=WIRED_SOURCE):
    """`count` connections that hold a place without being a sender: silent,
    or stalled after the first line of a request."""
    sockets = []
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((source, 0))
        s.connect((WIRED_SOURCE, PORT))
        sockets.append(s)
        if kind == "stalled":
            try:
                s.sendall(b"GET / HTTP/1.1\r\n")
            except ConnectionResetError:
                pass  # already let go to make room for the ones after it
    return sockets


def close_in_state(state, image=None, shown=None, pieces=1, newcomer=False):
    """Starts a receiver, brings it into `state` (one of CLOSE_STATES) and
    closes its window with Alt+F4. "silent connection": one connection taken
    that sends nothing. "streaming": a sender sends `image` back to back, in
    `pieces` writes each, and its frame is on screen (the `shown` samples);
    with `newcomer`, another sender waits, taken from the backlog but not yet
    served. Returns (exit code, or None if the process outlived the close's
    bound; seconds from Alt+F4 to the exit; whether the window had gone by
    then)."""
    receiver = Receiver().start()
    connections = []
    try:
        if state == "silent connection":
            silent = Sender()
            connections.append(silent)
            wait_for(lambda: receiver_end_open(silent.sock.getsockname()), 5, what="the connection taken")
        if state != "streaming":
            code, took = receiver.close()
            return code, took, not visible_windows()
        sender = Sender()
        connections.append(sender)
        sender.handshake()
        if newcomer:
            waiting = Sender(WIFI_SOURCE)
            connections.append(waiting)
            waiting.sock.sendall(upgrade_request(RFC_EXAMPLE_KEY))
        with streaming(sender, image, pieces):
            wait_for_pixels(receiver, shown, tolerance=40)
            code, took = receiver.close()
            gone = not visible_windows()
        return code, took, gone
    finally:
        for connection in connections:
            connection.close()
        receiver.stop()
