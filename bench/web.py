"""kvlhost's web port beside its telnet port, on the same host and door: the time from a key
to its echo (typed at the main menu's prompt, then erased with Backspace), and from a key to
the next screen fully sent (the scores listing and back to the menu). The telnet caller is
bench/host.py's, which answers as the clients do; the web caller is the same client inside
the masked binary frames of a WebSocket, as a browser page sends them. The telnet port is
the floor: the web port's door does the same work and the framing more, on the browser's
own socket. The two callers are on at once and take turns, so the machine's load weighs on
both alike."""
import base64
import os
import socket
import sys
import time

import host as hostbench
import kvlbench as kb

KEYS = int(os.environ.get("WEB_KEYS", "200"))
SCREENS = int(os.environ.get("WEB_SCREENS", "20"))
NAMES = ("Telnet Caller", "Web Caller")


class WebSocketLine:
    """The socket methods bench/host.py's caller uses, over a WebSocket call."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=kb.DEADLINE)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                          b"Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                          b"Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n\r\n"
                          % (port, key, port))
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("no answer to the upgrade")
            head += chunk
        head, self.pending = head.split(b"\r\n\r\n", 1)
        self.mask = os.urandom(4)
        if not head.startswith(b"HTTP/1.1 101 "):
            raise RuntimeError("refused: %r" % head)

    def sendall(self, data):
        # One random mask for the call: the host's work is the same for any, and the
        # client's own cost stays out of the figure.
        n = len(data)
        head = bytes([0x82, 0x80 | n]) if n < 126 else bytes([0x82, 0xfe, n >> 8, n & 255])
        masked = (int.from_bytes(data, "big") ^ int.from_bytes(
            (self.mask * (n // 4 + 1))[:n], "big")).to_bytes(n, "big")
        self.sock.sendall(head + self.mask + masked)

    def _more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise RuntimeError("the host closed the call")
        self.pending += chunk

    def recv(self, _size):
        """The payload of the next data frame."""
        while True:
            while len(self.pending) < 2:
                self._more()
            length, at = self.pending[1] & 0x7f, 2
            if length == 126:
                while len(self.pending) < 4:
                    self._more()
                length, at = int.from_bytes(self.pending[2:4], "big"), 4
            elif length == 127:
                while len(self.pending) < 10:
                    self._more()
                length, at = int.from_bytes(self.pending[2:10], "big"), 10
            while len(self.pending) < at + length:
                self._more()
            opcode, payload = self.pending[0] & 0x0f, self.pending[at:at + length]
            self.pending = self.pending[at + length:]
            if opcode == 8:
                raise RuntimeError("the host closed the call")
            if opcode in (1, 2):
                return payload

    def close(self):
        self.sock.close()


def connect(port, web):
    c = hostbench.Caller.__new__(hostbench.Caller)
    if web:
        c.sock = WebSocketLine(port)
    else:
        c.sock = socket.create_connection(("127.0.0.1", port), timeout=kb.DEADLINE)
        c.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    c.received, c.raw, c.him, c.me, c.column = b"", b"", {}, {}, 1
    return c


def next_bytes(c):
    """Waits for the next bytes the door sends, telnet commands taken out."""
    c.received = b""
    while not c.received:
        c.raw += c.sock.recv(65536)
        c.answer()


def measure(callers):
    """Each caller's echo and screen times, the callers taking turns key by key: a change
    of the machine's load falls on both alike."""
    echoes, screens = [[] for _ in callers], [[] for _ in callers]
    for i in range(KEYS):
        key = b"1" if i % 2 == 0 else b"\b"
        for k, c in enumerate(callers):
            started = time.perf_counter()
            c.sock.sendall(key)
            next_bytes(c)
            echoes[k].append(time.perf_counter() - started)
    for _ in range(SCREENS):
        for k, c in enumerate(callers):
            started = time.perf_counter()
            c.sock.sendall(b"2\r\n")  # View Scores: the listing, whole, to its pause
            c.wait_for(kb.PRESS)
            screens[k].append(time.perf_counter() - started)
            started = time.perf_counter()
            c.sock.sendall(b"\r\n")  # back to the menu, whole
            c.wait_for(kb.MENU)
            screens[k].append(time.perf_counter() - started)
    return [(kb.median(e), kb.median(s)) for e, s in zip(echoes, screens)]


def main():
    folder = kb.Folder("web")
    host = hostbench.Host(folder, NAMES, "--web", "127.0.0.1:0")
    results = {}
    try:
        ports = [host.port,
                 int(host.wait_log(r"event=listening peer=127\.0\.0\.1:(\d+)", 2).group(1))]
        callers = []
        for name, port, web in ((NAMES[0], ports[0], False), (NAMES[1], ports[1], True)):
            c = connect(port, web)
            c.log_in(name)
            c.sock.sendall(b"\r\n")
            c.to_menu()
            callers.append(c)
        results[False], results[True] = measure(callers)
        for c in callers:
            c.close()
    finally:
        host.stop()
        folder.remove()
    for i, what in enumerate(("key to echo at the menu", "key to the next screen whole")):
        web, telnet = results[True][i], results[False][i]
        kb.row("%s, web port against telnet port (median of %d)" % (
            what, KEYS if i == 0 else 2 * SCREENS), "%.3f ms" % (web * 1000),
            "%.3f ms" % (telnet * 1000), kb.ratio(web, telnet), "within 1.5x",
            kb.within(web, telnet, 1.5))
    return 0


if __name__ == "__main__":
    sys.exit(main())
