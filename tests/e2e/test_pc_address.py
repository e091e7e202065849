"""The pairing screen's "This PC:" line: the addresses of this run's own
network namespace, read again when they change. Test interfaces are veth
pairs with documentation-range addresses (192.0.2.0/24, 198.51.100.0/24);
nothing is ever sent to them."""

import shutil
import subprocess
import unittest

from network_cuts import private_network_namespace
from receiver_process import SharedReceiverTest
from screen import wait_for_text
from util import run

NO_NETWORK = "This PC: no network found"
# The timer reads the addresses every 5 s; give it that twice, and the paint.
REFRESH_BOUND = 12.0


def ip(*args):
    run(["ip", *args])


def add_veth(name, address, gateway=None):
    """A veth pair, both ends up, with `address` (a.b.c.d/len) on `name`,
    and a default route through `gateway` when given."""
    ip("link", "add", name, "type", "veth", "peer", "name", name + "p")
    ip("addr", "add", address, "dev", name)
    ip("link", "set", name, "up")
    ip("link", "set", name + "p", "up")
    if gateway:
        ip("route", "add", "default", "via", gateway, "dev", name)


def remove_veth(name):
    # Removing one end removes the pair, its addresses and its routes.
    subprocess.run(["ip", "link", "del", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@unittest.skipUnless(private_network_namespace() and shutil.which("ip"),
                     "needs root and the private network namespace of scripts/run-tests.sh")
class PcAddressLineTest(SharedReceiverTest):
    def line(self):
        c = self.receiver.centre_x()
        return self.receiver.ocr((c - 220, 355, 440, 22))

    def wait_for_line(self, expected):
        wait_for_text(self.line, expected, REFRESH_BOUND, interval=0.25, what="line")

    def test_line_follows_the_addresses(self):
        self.addCleanup(remove_veth, "orvtest0")
        self.addCleanup(remove_veth, "orvtest1")
        # Only loopback yet.
        self.assertEqual(self.line(), NO_NETWORK)

        add_veth("orvtest0", "192.0.2.10/24")
        self.wait_for_line("This PC: 192.0.2.10:9595")

        # An adapter with a default gateway is the likelier one: it comes first.
        add_veth("orvtest1", "198.51.100.7/24", gateway="198.51.100.1")
        self.wait_for_line("This PC: 198.51.100.7:9595, 192.0.2.10:9595")

        remove_veth("orvtest1")
        remove_veth("orvtest0")
        self.wait_for_line(NO_NETWORK)


if __name__ == "__main__":
    unittest.main()
