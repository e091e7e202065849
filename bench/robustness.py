"""Robustness figures: how long silent connections and a port scan hold a
sender off, what 1,000 connections and 10,000 frames leave behind (memory,
handles, GDI objects), how soon a vanished sender is let go, how soon a phone
back on a new connection is served, and closing the window idle, with a
silent connection and mid-stream, 20 times each. Run by bench/robustness.sh, which provides
DISPLAY, a wineserver and a private network namespace.

Prints figures. Exits 1 if a run broke a behaviour bound the tests also
hold (a vanished sender let go within 20 s, a phone back on a new connection
answered within 1 s, exit code 0 within 5 s and no crash on closing), so a
scripted run notices.
"""

import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from image_fixtures import make_image
from network_cuts import PacketCut, connection_cut, private_network_namespace, receiver_queues
from receiver_process import PORT, Receiver, crash_dialogs, process_counts, visible_windows
from scenarios import CLOSE_STATES, close_in_state, crowd
from screen import fit_rect, frame_samples, mismatches, wait_for_pixels
from util import wait_for
from ws_sender import (RFC_EXAMPLE_KEY, WIFI_SOURCE, WIRED_SOURCE, Sender, frame_message, served_after,
                       upgrade_request, ws_frame)

CORNERS = [[(250, 90, 90), (90, 250, 90), (90, 90, 250), (250, 250, 90)],
           [(30, 30, 160), (160, 30, 30), (30, 160, 30), (160, 160, 160)]]
broken = []


def say(text):
    print(text, flush=True)


def state(receiver):
    """One line of what the receiver's process holds."""
    counts = process_counts()
    memory = receiver.memory()

    def shown(name):
        value = counts.get(name)
        return "n/a" if value is None else str(value)

    return (f"resident {memory['rss'] / 1024:6.1f} MiB (peak {memory['peak'] / 1024:6.1f}), "
            f"private {counts['private_bytes'] / 2**20:6.1f} MiB, open files {receiver.open_files():3d}, "
            f"handles {shown('handles_listed')} (GetProcessHandleCount: {shown('handles')}), "
            f"GDI objects {shown('gdi_objects_table')} (GetGuiResources: {shown('gdi_objects')}), "
            f"USER objects {shown('user_objects')}")


def can_cut_packets():
    """True where iptables may drop packets: as root, in the private network
    namespace of bench/robustness.sh. Says so where not."""
    if private_network_namespace():
        return True
    say("skipped: needs root and the private network namespace of bench/robustness.sh")
    return False


def flood(limit=60):
    say("\n== Silent and stalled connections, and a port scan, ahead of a sender")
    receiver = Receiver().start()
    try:
        for kind, count in (("silent", 5), ("silent", 200), ("stalled", 200)):
            ahead = crowd(kind, count)
            try:
                with Sender(WIFI_SOURCE, timeout=limit) as sender:
                    started = sender.connected_at
                    try:
                        took = served_after(sender, started, timeout=limit)
                        sender.pair()
                        sender.leave()
                        say(f"{count:4d} {kind} connections ahead: answered {took:6.2f} s after connecting")
                    except (AssertionError, OSError, socket.timeout):
                        say(f"{count:4d} {kind} connections ahead: not answered within {limit} s")
            finally:
                for s in ahead:
                    s.close()
            # What is left of the crowd is let go before the next run.
            time.sleep(6)

        before = state(receiver)
        for _ in range(1000):
            socket.create_connection((WIRED_SOURCE, PORT), timeout=5).close()
        started = time.monotonic()
        with Sender(WIFI_SOURCE, timeout=60) as sender:
            took = served_after(sender, started, timeout=120)
            sender.pair()
            sender.leave()
        # Seconds for 1000 connections read as milliseconds for one.
        say(f"1000 connections that connect and close: served {took:.1f} s after the last "
            f"({took:.1f} ms each)")
        say(f"  before the scan: {before}")
        say(f"  after the scan:  {state(receiver)}")
    finally:
        receiver.stop()


def soak():
    say("\n== Soak: 1,000 connections, then 10,000 frames on one connection")
    receiver = Receiver().start()
    images = [make_image(320, 240, corners, "jpeg", quality=70) for corners in CORNERS]
    try:
        say(f"start:                    {state(receiver)}")
        started = time.monotonic()
        for i in range(1000):
            with Sender(WIFI_SOURCE if i % 2 else WIRED_SOURCE) as sender:
                sender.handshake()
                sender.pair()
                sender.send_image(images[i % 2])
                sender.leave()
            if i + 1 == 500:
                say(f"after 500 connections:    {state(receiver)}")
        took = time.monotonic() - started
        say(f"after 1000 connections:   {state(receiver)}")
        say(f"  {took:.1f} s, {took:.0f} ms per connection (upgrade, pair, frame, close)")

        started = time.monotonic()
        with Sender() as sender:
            sender.handshake()
            sender.pair()
            for i in range(10_000):
                sender.send_image(images[i % 2])
                sender.ping()  # each frame taken in before the next is sent
                if i + 1 == 5000:
                    say(f"after 5000 frames:        {state(receiver)}")
            width, height = 320, 240
            wait_for_pixels(receiver, frame_samples(fit_rect(832, 573, width, height), CORNERS[1]), 40)
            sender.leave()
        took = time.monotonic() - started
        say(f"after 10000 frames:       {state(receiver)}")
        say(f"  {took:.1f} s, {10_000 / took:.0f} frames per second "
            f"({len(images[0])} byte JPEGs, 320 x 240)")
    finally:
        receiver.stop()


def dead():
    say("\n== Senders that vanish without closing (packets dropped with iptables)")
    if not can_cut_packets():
        return
    receiver = Receiver().start()
    gone_address = "127.0.0.3"
    try:
        # With a sender waiting: let go when quiet for 10 s (or by keep-alive).
        for run in range(3):
            with Sender(gone_address) as gone, Sender() as waiting:
                gone.handshake()
                gone.pair()
                gone.send_raw(ws_frame(0x1, frame_message(bytes(3000)).encode())[:2000])
                last_sent = time.monotonic()
                waiting.sock.sendall(upgrade_request(RFC_EXAMPLE_KEY))
                wait_for(lambda: receiver_queues(gone) == (0, 0), 5, what="the half frame taken in")
                with PacketCut(gone_address):
                    waiting.recv_until(b"\r\n\r\n", timeout=60)
                    took = time.monotonic() - last_sent
                say(f"vanished mid-frame, one waiting (run {run + 1}): "
                    f"served {took:.1f} s after its last packet")
                if took > 20:
                    broken.append(f"a vanished sender held the next one {took:.1f} s")

        # Nobody waiting: keep-alive alone ends the connection.
        with Sender(gone_address) as gone:
            gone.handshake()
            gone.pair()
            wait_for(lambda: receiver_queues(gone) == (0, 0), 5, what="the paired reply acknowledged")
            last_sent = time.monotonic()
            with PacketCut(gone_address):
                wait_for(lambda: receiver_queues(gone) is None, 60, interval=0.1,
                         what="the receiver to close its end")
                took = time.monotonic() - last_sent
        say(f"vanished while idle, nobody waiting: receiver's end closed {took:.1f} s "
            "after its last packet (keep-alive)")

        # The receiver's own reply is unacknowledged when the sender vanishes:
        # keep-alive stays quiet while TCP retransmits it.
        with Sender(gone_address) as gone:
            gone.handshake()
            gone.pair()
            to_sender = [["INPUT", "-s", gone_address, "-p", "tcp", "--sport", str(PORT), "-j", "DROP"]]
            with PacketCut(rules=to_sender):
                gone.send_frame(0x9, b"are you there")
                wait_for(lambda: (receiver_queues(gone) or (0, 0))[0] > 0, 5,
                         what="an unacknowledged pong")
                last_sent = time.monotonic()
                with PacketCut(gone_address):
                    try:
                        wait_for(lambda: receiver_queues(gone) is None, 60, interval=0.5)
                        say(f"vanished with a pong unacknowledged, nobody waiting: closed after "
                            f"{time.monotonic() - last_sent:.1f} s")
                    except AssertionError:
                        say("vanished with a pong unacknowledged, nobody waiting: still open after 60 s "
                            "(TCP retransmits; keep-alive waits for that)")
                    with Sender() as waiting:
                        started = time.monotonic()
                        took = served_after(waiting, started, timeout=60)
                        say(f"  then a sender arrives: served after {took:.1f} s")

        # A sender that pings every 9 s keeps its place.
        with Sender() as live, Sender(WIFI_SOURCE) as waiting:
            live.handshake()
            live.pair()
            waiting.sock.sendall(upgrade_request(RFC_EXAMPLE_KEY))
            held = 0
            try:
                for _ in range(4):
                    waiting.assert_silent(9)
                    held += 9
                    live.ping()
                say(f"a sender pinging every 9 s with one waiting: still served after {held} s")
            except AssertionError as e:
                say(f"a sender pinging every 9 s with one waiting: cut off after about {held} s ({e})")
                broken.append("a live sender was cut off")
            live.leave()
            waiting.recv_until(b"\r\n\r\n")
    finally:
        receiver.stop()


def reconnect(runs=10):
    say("\n== A phone back on a new connection from its address (the old one's packets dropped)")
    if not can_cut_packets():
        return
    receiver = Receiver().start()
    address = "127.0.0.3"
    # Phone-sized frames: 1280 x 720 JPEGs.
    images = [make_image(1280, 720, corners, "jpeg", noise=True) for corners in CORNERS]
    samples = [frame_samples(fit_rect(832, 573, 1280, 720), corners) for corners in CORNERS]

    def on_screen(turn):
        # As fast as the screen can be read.
        wait_for(lambda: not mismatches(receiver.capture(), samples[turn], 40), 20, interval=0,
                 what="the frame")

    try:
        for label, pause in (("back the moment its last frame arrived", 0.0),
                             ("back after 1.2 s without a packet", 1.2)):
            answered, shown = [], []
            for _ in range(runs):
                with Sender(address) as old:
                    old.handshake()
                    old.pair()
                    old.send_image(images[0])
                    old.ping()
                    on_screen(0)
                    # Streaming until the cut: the last frame taken in just before.
                    for _ in range(3):
                        old.send_image(images[0])
                        old.ping()
                    with connection_cut(old):
                        if pause:
                            time.sleep(pause)
                        with Sender(address) as back:
                            back.handshake()
                            answered.append(time.monotonic() - back.connected_at)
                            back.pair()
                            back.send_image(images[1])
                            on_screen(1)
                            shown.append(time.monotonic() - back.connected_at)
                            back.leave()
            say(f"{label}, {runs} runs: answered after median {statistics.median(answered):.2f} s, "
                f"slowest {max(answered):.2f} s; its frame on screen after median "
                f"{statistics.median(shown):.2f} s, slowest {max(shown):.2f} s")
            if max(answered) > 1.0:
                broken.append(f"a phone back on a new connection was answered after {max(answered):.2f} s")
    finally:
        receiver.stop()


def shutdown(cycles=20):
    say(f"\n== Alt+F4 idle, with a silent connection, and while a sender streams, {cycles} times each")
    image = make_image(1280, 720, CORNERS[0], "jpeg", noise=True)
    samples = frame_samples(fit_rect(832, 573, 1280, 720), CORNERS[0])
    for what in CLOSE_STATES:
        codes, times, crashes, lingering = [], [], 0, 0
        for cycle in range(cycles):
            code, took, _ = close_in_state(what, image, samples, pieces=20)
            codes.append(code)
            times.append(took)
            if crash_dialogs():
                crashes += 1
            try:
                wait_for(lambda: not visible_windows(), 5)
            except AssertionError:
                lingering += 1
        bad = [c for c in codes if c != 0]
        say(f"{what:17s}: Alt+F4 to exit median {statistics.median(times):.3f} s, slowest {max(times):.3f} s; "
            f"exit code 0 in {codes.count(0)} of {cycles} (others: {bad or 'none'}); "
            f"crash dialogs: {crashes}; windows left: {lingering}")
        if bad or max(times) > 5 or crashes or lingering:
            broken.append(f"closing the window ({what}) failed")


SECTIONS = {"flood": flood, "soak": soak, "dead": dead, "reconnect": reconnect, "shutdown": shutdown}

if __name__ == "__main__":
    chosen = sys.argv[1:] or list(SECTIONS)
    unknown = [name for name in chosen if name not in SECTIONS]
    if unknown:
        sys.exit(f"unknown section(s) {unknown}; choose from {list(SECTIONS)}")
    for name in chosen:
        SECTIONS[name]()
    if broken:
        say("\nbounds broken: " + "; ".join(broken))
        sys.exit(1)
