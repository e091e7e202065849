"""Network cuts and the kernel's view of the receiver's connections: whether
this run has a network namespace of its own, packet filter rules that make a
sender vanish (iptables), and the state and queues of the receiver's end of
a connection, read from /proc/net/tcp."""

import os
import socket
import struct

from receiver_process import PORT
from util import run, tcp_table


def private_network_namespace():
    """True when this test runs in a network namespace of its own (as
    scripts/run-tests.sh arranges when run as root), where packet filter
    rules can touch nothing else on the machine."""
    if os.environ.get("RECEIVER_PRIVATE_NS") != "1":
        return False
    # The machine's own namespace always has more than a loopback device.
    with open("/proc/self/net/dev") as devices:
        names = {line.split(":")[0].strip() for line in devices if ":" in line}
    return names == {"lo"}


class PacketCut:
    """Drops every packet to and from one address, as when a phone loses
    Wi-Fi: no close, no reset, nothing. `rules` (iptables rule arguments)
    drops something else instead. Use only in a private namespace."""

    def __init__(self, address=None, rules=None):
        self.rules = rules or [["INPUT", "-s", address, "-j", "DROP"],
                               ["INPUT", "-d", address, "-j", "DROP"]]
        self.added = []

    def __enter__(self):
        try:
            for rule in self.rules:
                run(["iptables", "-A", *rule])
                self.added.append(rule)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        while self.added:
            run(["iptables", "-D", *self.added.pop()])


def connection_cut(sender):
    """A PacketCut of the sender's one connection (matched by its port), so
    that a new connection from the same address gets through: a phone whose
    old connection broke and that has connected again."""
    port = str(sender.sock.getsockname()[1])
    return PacketCut(rules=[["INPUT", "-p", "tcp", "--sport", port, "-j", "DROP"],
                            ["INPUT", "-p", "tcp", "--dport", port, "-j", "DROP"]])


def receiver_end(local, states):
    """The /proc/net/tcp fields of the receiver's end of the connection from
    `local` (address, port) while it is in one of `states`, or None."""
    address, port = local
    remote = "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(address))[0], port)
    for fields in tcp_table():
        if fields[1].endswith(":%04X" % PORT) and fields[2] == remote and fields[3] in states:
            return fields
    return None


def receiver_queues(sender):
    """(bytes the receiver has sent on the sender's connection and not yet
    seen acknowledged, bytes it has not yet read), from /proc/net/tcp; None
    once the receiver's end is no longer an open connection."""
    fields = receiver_end(sender.sock.getsockname(), ("01",))  # established
    if fields is None:
        return None
    tx, rx = fields[4].split(":")
    return int(tx, 16), int(rx, 16)


def receiver_end_open(local):
    """True while the receiver's end of the connection from `local` (address,
    port) is open: in the backlog or taken, whether or not the peer has closed
    its side. False once the receiver has closed it."""
    # 01 established, 08 close-wait: the peer has closed, we have not.
    return receiver_end(local, ("01", "08")) is not None
