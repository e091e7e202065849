"""Waiting for a condition, running a command and reading the kernel's TCP
table: small things the other modules here share."""

import subprocess
import time


def wait_for(condition, timeout, interval=0.05, what="condition"):
    """Polls condition() until it returns something truthy, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run(args, input_bytes=None, timeout=30):
    return subprocess.run(args, input=input_bytes, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=timeout, check=True).stdout


def tcp_table():
    """The rows of /proc/net/tcp, split into fields: local and remote address
    (hex address:port), state (01 established, 08 close-wait, 0A listening),
    then the send and receive queues (hex tx:rx)."""
    with open("/proc/net/tcp") as table:
        next(table)
        return [row.split() for row in table]
