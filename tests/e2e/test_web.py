"""kvlhost's web port as a WebSocket client meets it: Debian's python3-websockets against
build/kvlhost --web on ephemeral ports of 127.0.0.1, telnet inside binary frames."""
import asyncio
import os
import re
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402
import test_host  # noqa: E402

try:
    import websockets
except ImportError:  # run by /usr/bin/python3, which has Debian's module
    websockets = None

IAC = 255
ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
PASSWORD = test_host.PASSWORD


class WebCaller:
    """A WebSocket caller: what the door sends with telnet commands taken out, answers none."""

    def __init__(self, ws):
        self.ws = ws
        self.received = b""
        self.seen = 0
        self.texts = []

    @classmethod
    async def dial(cls, port, bind="127.0.0.1", **kwargs):
        ws = await websockets.connect("ws://127.0.0.1:%d/ws" % port, local_addr=(bind, 0),
                                      max_size=None, ping_interval=None, **kwargs)
        return cls(ws)

    def _data(self, frame):
        out, i = bytearray(), 0
        while i < len(frame):
            b = frame[i]
            if b == IAC and i + 1 < len(frame):
                if frame[i + 1] == IAC:
                    out.append(IAC)
                    i += 2
                elif frame[i + 1] >= 251:
                    i += 3
                else:
                    i += 2
                continue
            out.append(b)
            i += 1
        return bytes(out)

    async def wait_for(self, text, deadline=kvltest.DEADLINE):
        """Waits for `text` (str or compiled pattern) on the screen's text, escape sequences
        taken out, after the last match; the match (or None for a str)."""
        end = time.monotonic() + deadline
        while True:
            plain = ANSI.sub(b"", self.received).decode("utf-8", "replace")[self.seen:]
            if hasattr(text, "search"):
                m = text.search(plain)
                at = m.end() if m else -1
            else:
                m, at = None, plain.find(text)
                at = at + len(text) if at >= 0 else -1
            if at >= 0:
                self.seen += at
                return m
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("never saw %r; got:\n%s" % (text, plain[-2000:]))
            try:
                frame = await asyncio.wait_for(self.ws.recv(), left)
            except asyncio.TimeoutError:
                frame = b""
            if isinstance(frame, str):
                self.texts.append(frame)
            else:
                self.received += self._data(frame)

    async def enter(self, text=""):
        await self.ws.send((text + "\r\n").encode("utf-8"))

    async def closed(self):
        """The close code once the host closed, reading all that comes before it."""
        try:
            while True:
                frame = await asyncio.wait_for(self.ws.recv(), kvltest.DEADLINE)
                if isinstance(frame, str):
                    self.texts.append(frame)
        except websockets.ConnectionClosed as e:
            return e.code


def run(coroutine):
    return asyncio.run(coroutine)


class WebHostCase(unittest.TestCase):
    """A door folder, and kvlhost in it with a web port (`host.web`) beside its telnet port."""

    def setUp(self):
        for binary in (test_host.KVLHOST, kvltest.KVL):
            self.assertTrue(os.access(binary, os.X_OK), binary)
        self.folder = kvltest.DoorFolder(prefix="kvlhost-web-")
        self.addCleanup(self.folder.remove)
        self.folder.write_config(bbs="Web Board", drop="C:\\UNUSED\\DOOR.SYS")

    def start_host(self, *args):
        host = test_host.Host(self.folder, "--web", "127.0.0.1:0", *args)
        self.addCleanup(host.stop)
        line = host.wait_log("listening", count=2)
        self.assertIn("web page and calls", line)
        host.web = int(re.search(r"peer=127\.0\.0\.1:(\d+)", line).group(1))
        return host


class WebCalls(WebHostCase):
    def setUp(self):
        if websockets is None:
            self.fail("no websockets module: run with /usr/bin/python3 (python3-websockets)")
        super().setUp()

    async def join(self, caller, name):
        await caller.wait_for("Your name: ")
        await caller.enter(name)
        await caller.wait_for("Join as a new caller (Y/N)? ")
        await caller.enter("Y")
        await caller.wait_for("not shown): ")
        await caller.enter(PASSWORD)
        await caller.wait_for("The same password again: ")
        await caller.enter(PASSWORD)
        await caller.wait_for("Welcome, %s." % name)

    async def to_menu(self, caller):
        while True:
            m = await caller.wait_for(re.compile(
                r"Press \[ENTER\] to continue\.\.\.|More: \(Enter\)[^\r\n]*\? |"
                r"Enter your selection ==> "))
            if m.group(0).startswith("Enter your"):
                return
            await caller.enter("")

    def test_a_caller_from_127_0_0_2_logs_in_reaches_the_menu_and_leaves(self):
        host = self.start_host()

        async def call():
            caller = await WebCaller.dial(host.web, bind="127.0.0.2")
            await self.join(caller, "Web Walker")
            await self.to_menu(caller)
            await caller.enter("4")
            await caller.wait_for("Do you really want to quit <Y/N>? ")
            await caller.enter("Y")
            await caller.wait_for("Goodbye, Web Walker.")
            return await caller.closed()

        self.assertEqual(run(call()), 1000, "the door's end closes normally")
        host.wait_log("connect", where="peer=127.0.0.2:")
        host.wait_log("end", where="how=door-ended status=0")
        self.assertEqual(self.folder.read("NODE1/DOOR32.SYS").split(b"\r\n")[0], b"2")
        self.assertTrue(kvltest.wait_until(lambda: host.children() == []), host.children())

    def test_pages_come_from_the_web_folder_and_nothing_else(self):
        host = self.start_host()

        def get(path):
            with socket.create_connection(("127.0.0.1", host.web), timeout=10) as s:
                s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path)
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
            return data

        page = get(b"/")
        self.assertTrue(page.startswith(b"HTTP/1.1 200 OK\r\n"), page[:200])
        self.assertIn(b'<script src="xterm.js">', page)
        self.assertIn(b"Content-Type: font/ttf", get(b"/DejaVuSansMono.ttf")[:400])
        for path in (b"/../KVL.CFG", b"/%2e%2e/KVL.CFG", b"/.", b"/web/", b"/nothing.js"):
            self.assertTrue(get(path).startswith(b"HTTP/1.1 404 "), path)
        # A request that takes longer than ten seconds is answered and closed.
        with socket.create_connection(("127.0.0.1", host.web), timeout=30) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            started = time.monotonic()
            self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 408 "))
            self.assertGreater(time.monotonic() - started, 8)

    def test_a_foreign_origin_is_refused_with_403(self):
        host = self.start_host()

        async def call(origin):
            try:
                caller = await WebCaller.dial(host.web, origin=origin)
            except websockets.InvalidStatusCode as e:
                return e.status_code
            await caller.wait_for("Your name: ")
            await caller.ws.close()
            return 101

        self.assertEqual(run(call("http://evil.test")), 403)
        self.assertEqual(run(call("http://127.0.0.1:%d" % host.web)), 101)

    def test_an_oversize_message_ends_the_door_as_a_lost_carrier(self):
        host = self.start_host()

        async def call():
            caller = await WebCaller.dial(host.web)
            await self.join(caller, "Big Sender")
            await caller.wait_for("Press [ENTER] to continue...")
            await caller.ws.send(b"x" * 5000)
            return await caller.closed()

        self.assertEqual(run(call()), 1009)
        host.wait_log("end", where="how=caller-hung-up")

    def test_through_a_trusted_proxy_forwarded_addresses_are_kept_apart(self):
        host = self.start_host("--trusted-proxy", "127.0.0.1")

        async def named(address):
            # A caller who typed a name keeps its log-in slot.
            caller = await WebCaller.dial(host.web, extra_headers={"X-Forwarded-For": address})
            await caller.wait_for("Your name: ")
            await caller.enter("Someone New")
            await caller.wait_for("Join as a new caller (Y/N)? ")
            return caller

        async def refused(address):
            caller = await WebCaller.dial(host.web, extra_headers={"X-Forwarded-For": address})
            code = await caller.closed()
            return code, caller.texts

        async def scenario():
            held = [await named("192.0.2.7"), await named("192.0.2.7")]
            # Both slots of 192.0.2.7 are held: a third from it hears the board is busy.
            code, texts = await refused("192.0.2.7")
            self.assertEqual(code, 1013)
            self.assertIn("The board is busy.", " ".join(texts))
            # Another forwarded address gets its prompt at once.
            other = await WebCaller.dial(host.web, extra_headers={"X-Forwarded-For": "192.0.2.8"})
            started = time.monotonic()
            await other.wait_for("Your name: ")
            self.assertLess(time.monotonic() - started, 3)
            for caller in held + [other]:
                await caller.ws.close()

        run(scenario())
        host.wait_log("busy", where='peer="192.0.2.7 via 127.0.0.1:')
        host.wait_log("connect", where='peer="192.0.2.8 via 127.0.0.1:')

    def test_wrong_passwords_from_one_forwarded_address_never_slow_another(self):
        host = self.start_host("--trusted-proxy", "127.0.0.1")
        names = ["Alpha %s" % n for n in "ABCDE"] + ["Beta Two"]

        async def dial(address):
            return await WebCaller.dial(host.web, extra_headers={"X-Forwarded-For": address})

        async def guess(address, name, passwords):
            """Seconds from the last password's Enter to the host's answer."""
            caller = await dial(address)
            await caller.wait_for("Your name: ")
            await caller.enter(name)
            for password in passwords:
                await caller.wait_for("Password: ")
                started = time.monotonic()
                await caller.enter(password)
                await caller.wait_for(re.compile(r"Wrong password\.|Welcome back"))
            await caller.ws.close()
            return time.monotonic() - started

        async def scenario():
            for k, name in enumerate(names):  # each joins from an address of its own
                caller = await dial("192.0.2.%d" % (50 + k))
                await self.join(caller, name)
                await caller.ws.close()
            # Eleven wrong passwords from one address, spread over names: past its ten free.
            for name, tries in zip(names[:4], (3, 3, 3, 2)):
                await guess("192.0.2.7", name, ["not it"] * tries)
            held = await guess("192.0.2.7", names[4], [PASSWORD])
            other = await guess("192.0.2.8", names[5], [PASSWORD])
            return held, other

        held, other = run(scenario())
        self.assertGreater(held, 0.8, "eleven wrong passwords did not slow their own address")
        self.assertLess(other, 0.8, "another forwarded address was slowed")
        host.wait_log("wrong-password", count=11, where='peer="192.0.2.7 via 127.0.0.1:')

    def test_forwarded_for_of_an_untrusted_peer_is_not_believed(self):
        host = self.start_host("--trusted-proxy", "127.0.0.9")

        async def call():
            caller = await WebCaller.dial(host.web, bind="127.0.0.2",
                                          extra_headers={"X-Forwarded-For": "192.0.2.7"})
            await caller.wait_for("Your name: ")
            await caller.ws.close()

        run(call())
        host.wait_log("connect", where="peer=127.0.0.2:")
        self.assertFalse([m for m in host.events() if m and "192.0.2.7" in m.group(0)])

    def test_sigterm_closes_with_1001_and_leaves_no_process(self):
        host = self.start_host()

        async def scenario():
            caller = await WebCaller.dial(host.web)
            await self.join(caller, "Late Caller")
            await self.to_menu(caller)
            pids = [pid for pid, _ in host.children()]
            self.assertEqual(len(pids), 1, "the door on the browser's socket, no relay")
            descendants = pids + [p for pid in pids for p, _ in host.children(pid)]
            host.proc.send_signal(signal.SIGTERM)
            code = await caller.closed()
            return code, descendants

        code, pids = run(scenario())
        self.assertEqual(code, 1001)
        self.assertEqual(host.proc.wait(timeout=kvltest.DEADLINE), 0)
        self.assertTrue(kvltest.wait_until(
            lambda: not any(os.path.exists("/proc/%d" % p) for p in pids)), pids)


if __name__ == "__main__":
    kvltest.main()
