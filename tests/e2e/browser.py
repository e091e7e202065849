"""Drives Debian's Chromium over the DevTools protocol on a pipe
(--remote-debugging-pipe: requests on fd 3, replies on fd 4, each a JSON text
ended by a zero byte), with python's standard library only. Enough to open a
page, evaluate script in it, and read values back.
"""

import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time


def chromium_path():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        found = shutil.which(name)
        if found:
            return found
    return None


class BrowserError(AssertionError):
    pass


class Chromium:
    """One browser process with a profile of its own and one page.
    headless=False runs it on $DISPLAY (screen capture needs that)."""

    def __init__(self, url, headless=True, extra_args=(), window=(0, 0, 800, 600)):
        self.profile = tempfile.mkdtemp(prefix="sender-browser-")
        x, y, w, h = window
        args = [chromium_path(), f"--user-data-dir={self.profile}", "--remote-debugging-pipe",
                "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                "--disable-sync", "--disable-component-update", "--disable-background-networking",
                "--password-store=basic", "--use-mock-keychain", "--disable-gpu",
                f"--window-position={x},{y}", f"--window-size={w},{h}"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        if headless:
            args.append("--headless=new")
        args += list(extra_args) + [url]
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def pipe_ends_to_3_and_4():
            # Out of the way first: either end may itself be fd 3 or 4. Python
            # opens every other fd non-inheritable, so only these two pass.
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser_r, from_browser_w)]
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.process = subprocess.Popen(
            args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            close_fds=False, preexec_fn=pipe_ends_to_3_and_4)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next_id = 0
        self._replies = {}
        self._lock = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.session = None
        try:
            self.session = self._attach_to_page()
            # The page target may still hold about:blank when it is attached.
            self.wait_for("location.href !== 'about:blank' && document.readyState === 'complete'", 30,
                          what="the page to load")
        except BaseException:
            self.close()
            raise

    def _read(self):
        buffer = b""
        while True:
            try:
                piece = os.read(self._from_browser, 65536)
            except OSError:
                piece = b""
            if not piece:
                with self._lock:
                    self._replies[None] = "closed"
                    self._lock.notify_all()
                return
            buffer += piece
            while b"\0" in buffer:
                text, _, buffer = buffer.partition(b"\0")
                message = json.loads(text)
                if "id" in message:
                    with self._lock:
                        self._replies[message["id"]] = message
                        self._lock.notify_all()

    def call(self, method, params=None, session=True, timeout=30.0):
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self._lock:
            while ident not in self._replies:
                if None in self._replies:
                    raise BrowserError(f"the browser went away during {method}")
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise BrowserError(f"no answer to {method} within {timeout} s")
                self._lock.wait(remaining)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise BrowserError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def _attach_to_page(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            targets = self.call("Target.getTargets", session=False)["targetInfos"]
            pages = [t for t in targets if t["type"] == "page"]
            if pages:
                break
            if time.monotonic() > deadline:
                raise BrowserError("the browser opened no page")
            time.sleep(0.1)
        attached = self.call("Target.attachToTarget", {"targetId": pages[0]["targetId"], "flatten": True},
                             session=False)
        return attached["sessionId"]

    def evaluate(self, expression):
        """The value of a script expression in the page (awaited if a promise)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise BrowserError(f"{expression}: {details.get('exception', {}).get('description', details)}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what=None):
        """Polls an expression until it is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise BrowserError(f"timed out after {timeout} s waiting for {what or expression}; "
                                   f"state {self.state()!r}")
            time.sleep(0.1)

    # The sender page ----------------------------------------------------------

    def state(self):
        try:
            return self.evaluate("document.getElementById('state').textContent + ' / ' + "
                                 "document.getElementById('note').textContent")
        except BrowserError as error:
            return str(error)

    def stats(self):
        return self.evaluate("({...window.senderStats})")

    def wait_for_state(self, state, timeout):
        self.wait_for(f"document.getElementById('state').textContent === {json.dumps(state)}", timeout,
                      what=f"state {state!r}")

    def close(self):
        if self.process.poll() is None:
            try:
                self.call("Browser.close", session=False, timeout=5)
            except BrowserError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)
