"""A slow link between a WebSocket sender and the receiver: a TCP relay that
reads everything the sender writes at once (as a link with deep buffers
does), and passes its messages on in order, at most `frames_per_second`
frame messages a second. What it has read and not yet passed is in flight,
and it counts that. The receiver's side is passed back untouched.

    relay = Relay(frames_per_second=10)   # a thread of its own; relay.port
    ... point the sender at 127.0.0.1:relay.port ...
    relay.max_queued, relay.passed, relay.close_codes
    relay.close()
"""

import asyncio
import collections
import struct
import threading
import time

RECEIVER = ("127.0.0.1", 9595)
# A text message this long is a frame; pair requests are a few dozen bytes.
FRAME_BYTES = 256


class Relay:

    def __init__(self, frames_per_second=None, held=False, receiver=RECEIVER):
        self.interval = 1.0 / frames_per_second if frames_per_second else 0.0
        self.receiver = receiver
        self.max_queued = 0      # most frames read from the sender and not yet passed on
        self.passed = 0          # frames passed on to the receiver
        self.close_codes = []    # status codes of the sender's close frames (None: no code)
        self.connections = 0
        self._held = held
        self._writers = []
        self._serving = []       # each connection's task
        self._loop = asyncio.new_event_loop()
        ready = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise AssertionError("the relay did not start")

    def _run(self, ready):
        asyncio.set_event_loop(self._loop)
        self._release = asyncio.Event()
        if not self._held:
            self._release.set()
        self._server = self._loop.run_until_complete(
            asyncio.start_server(self._serve, "127.0.0.1", 0))
        self.port = self._server.sockets[0].getsockname()[1]
        ready.set()
        self._loop.run_forever()

    # Control, from the test's thread --------------------------------------------

    def release(self):
        """Lets frames through: a relay made with held=True passes only what
        comes before the first frame until then."""
        self._loop.call_soon_threadsafe(self._release.set)

    def drop(self):
        """Cuts every connection at once, without a close frame, as a lost link does."""
        def cut():
            for writer in self._writers:
                writer.transport.abort()
        self._loop.call_soon_threadsafe(cut)

    def close(self):
        async def shut():
            self._server.close()
            for writer in self._writers:
                writer.transport.abort()
            # Each connection ends once its ends are cut.
            await asyncio.gather(*self._serving, return_exceptions=True)
            self._loop.stop()
        asyncio.run_coroutine_threadsafe(shut(), self._loop)
        self._thread.join(10)
        self._loop.close()

    # The link ----------------------------------------------------------------------

    async def _serve(self, page_reader, page_writer):
        self.connections += 1
        self._serving.append(asyncio.current_task())
        try:
            recv_reader, recv_writer = await asyncio.open_connection(*self.receiver)
        except OSError:
            page_writer.transport.abort()
            return
        self._writers += [page_writer, recv_writer]
        queue = collections.deque()
        arrived = asyncio.Event()
        tasks = [asyncio.ensure_future(self._back(recv_reader, page_writer)),
                 asyncio.ensure_future(self._read_sender(page_reader, queue, arrived)),
                 asyncio.ensure_future(self._pass_on(queue, arrived, recv_writer))]
        try:
            await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
            # Let what was read go on before the ends close (the sender's close frame).
            await asyncio.sleep(0.2)
        finally:
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
            for writer in (page_writer, recv_writer):
                writer.transport.abort()
                self._writers.remove(writer)

    async def _back(self, reader, writer):
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    return
                writer.write(data)
        except ConnectionError:
            return

    async def _read_sender(self, reader, queue, arrived):
        try:
            await self._read_messages(reader, queue, arrived)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
            return  # the sender left

    async def _read_messages(self, reader, queue, arrived):
        request = await reader.readuntil(b"\r\n\r\n")
        queue.append((False, request))
        arrived.set()
        while True:
            head = await reader.readexactly(2)
            opcode, n = head[0] & 0x0F, head[1] & 0x7F
            masked = head[1] & 0x80
            extra = b""
            if n == 126:
                extra = await reader.readexactly(2)
                n = struct.unpack(">H", extra)[0]
            elif n == 127:
                extra = await reader.readexactly(8)
                n = struct.unpack(">Q", extra)[0]
            key = await reader.readexactly(4) if masked else b""
            payload = await reader.readexactly(n)
            if opcode == 0x8:
                data = bytes(b ^ key[i % 4] for i, b in enumerate(payload)) if masked else payload
                self.close_codes.append(struct.unpack(">H", data[:2])[0] if len(data) >= 2 else None)
            is_frame = opcode in (0x1, 0x2) and n >= FRAME_BYTES
            queue.append((is_frame, head + extra + key + payload))
            self.max_queued = max(self.max_queued, sum(1 for frame, _ in queue if frame))
            arrived.set()

    async def _pass_on(self, queue, arrived, writer):
        next_frame_at = 0.0
        while True:
            while not queue:
                arrived.clear()
                await arrived.wait()
            is_frame, data = queue[0]
            if is_frame:
                await self._release.wait()
                delay = next_frame_at - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)
                next_frame_at = max(next_frame_at, time.monotonic()) + self.interval
            queue.popleft()
            writer.write(data)
            try:
                await writer.drain()
            except ConnectionError:
                return
            if is_frame:
                self.passed += 1
