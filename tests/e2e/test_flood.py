"""A caller who floods the door: 100 MB (40 in make test) at a prompt on a pseudo-terminal, on standard
input and over telnet, and telnet option changes whose replies the caller never takes.
The door's resident size is watched throughout; the figures go to attacks.json in the
report folder."""
import os
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

BBS = "Main Board"
CALLER = "Jane Caller"
PROMPT = "Press [ENTER] to continue..."
# Whatever screen follows the first one.
NEXT = re.compile(r"Press \[ENTER\] to continue\.\.\.|More: |Enter your selection ==> ")
# In full for `make reliability`; `make test` floods with less, still past RSS_LIMIT_KB, so
# a buffer that keeps what it has read still shows (less again under the sanitizers).
FLOOD_BYTES = int(os.environ.get("KVL_FLOOD_MB", "100" if kvltest.FULL_SIZE else "40")) * 1024 * 1024
RSS_LIMIT_KB = 32 * 1024  # generous: the door itself needs a few MB
# AddressSanitizer holds freed memory back in a quarantine, which would count as the door's
# own; without the sanitizer the setting means nothing.
os.environ["ASAN_OPTIONS"] = (os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1").lstrip(":")
# Mostly NULs, which the door reads and passes over, and now and then a letter it echoes.
FLOOD_BLOCK = b"\0" * 4095 + b"x"


def save_figure(key, value):
    kvltest.save_figures("attacks.json", {key: value})


class Flooder(threading.Thread):
    """Sends `total` bytes of `block` on `send` as fast as the door takes them, while
    reading and dropping whatever `recv` gives (the door's echo must not stall it)."""

    def __init__(self, fd, total, block, reads=True):
        super().__init__(daemon=True)
        self.fd, self.total, self.block, self.reads = fd, total, block, reads
        self.sent, self.stop, self.error = 0, False, None

    def run(self):
        os.set_blocking(self.fd, False)
        data = memoryview(self.block * 16)
        pos = 0
        try:
            while self.sent < self.total and not self.stop:
                want_read = [self.fd] if self.reads else []
                r, w, _ = select.select(want_read, [self.fd], [], 0.2)
                if r:
                    try:
                        if not os.read(self.fd, 65536):
                            return
                    except BlockingIOError:
                        pass
                if w:
                    try:
                        n = os.write(self.fd, data[pos:pos + min(len(data) - pos,
                                                               self.total - self.sent)])
                    except BlockingIOError:
                        continue
                    self.sent += n
                    pos = (pos + n) % len(self.block)
        except OSError as e:  # the door hung up, or the test did
            self.error = e


def watch_flood(test, pid, flooder, deadline=300):
    """Samples the door's resident size until the flood is through; fails (and ends the
    door) the moment it passes the limit. The peak in KB."""
    peak = 0
    end = time.monotonic() + deadline
    while flooder.is_alive() and time.monotonic() < end:
        rss = kvltest.resident_kb(pid)
        if rss is None:
            break
        peak = max(peak, rss[1])
        if rss[0] > RSS_LIMIT_KB:
            flooder.stop = True
            os.kill(pid, signal.SIGKILL)
            test.fail("resident size %d KB after %d MB of flood" % (rss[0], flooder.sent >> 20))
        time.sleep(0.05)
    flooder.stop = True
    flooder.join(5)
    rss = kvltest.resident_kb(pid)
    test.assertIsNotNone(rss, "the door ended during the flood")
    test.assertGreaterEqual(flooder.sent, flooder.total, "the flood was not taken whole")
    return max(peak, rss[1])


class Flood(unittest.TestCase):
    """FLOOD_BYTES from the caller at a prompt: the door's memory stays flat, and the call goes
    on afterwards."""

    def setUp(self):
        self.folder = kvltest.DoorFolder(prefix="kvl-flood-")
        self.addCleanup(self.folder.remove)
        self.folder.write_config(bbs=BBS)

    def popen(self, **kw):
        door = subprocess.Popen([kvltest.KVL, "KVL.CFG"], cwd=self.folder.path,
                                stderr=subprocess.DEVNULL, **kw)
        self.addCleanup(lambda: (door.poll() is None and door.kill(), door.wait()))
        return door

    def flood(self, label, pid, line, fd):
        line.wait_for(PROMPT)
        started = time.monotonic()
        flooder = Flooder(fd, FLOOD_BYTES, FLOOD_BLOCK)
        flooder.start()
        peak = watch_flood(self, pid, flooder)
        seconds = time.monotonic() - started
        save_figure("flood_" + label, {"mb": FLOOD_BYTES >> 20, "peak_kb": peak,
                                       "seconds": round(seconds, 1)})
        sys.stderr.write("%s: %d MB flood, peak resident %d KB, %.1f s\n"
                         % (label, FLOOD_BYTES >> 20, peak, seconds))
        self.assertLess(peak, RSS_LIMIT_KB)

    def test_a_flood_on_a_serial_line_leaves_memory_flat(self):
        line = kvltest.CallerLine()
        self.addCleanup(line.close)
        self.folder.write_door_sys(port="COM1:", baud="38400", name=CALLER)
        self.folder.link("COM1", line.slave_path)
        door = self.popen(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.flood("pty", door.pid, line, line.master)
        os.set_blocking(line.master, True)
        line.type("\r")
        line.wait_for(NEXT)  # the next screen: the call goes on

    def test_a_flood_on_standard_input_leaves_memory_flat(self):
        self.folder.write_door_sys(port="COM1:", baud="38400", name=CALLER)
        self.folder.link("COM1", "/dev/stdin")
        pid, master = os.forkpty()
        if pid == 0:
            try:
                os.chdir(self.folder.path)
                os.execve(kvltest.KVL, [kvltest.KVL, "KVL.CFG"],
                          dict(os.environ, TERM="xterm-256color"))
            finally:
                os._exit(127)
        self.addCleanup(lambda: (os.kill(pid, signal.SIGKILL), os.waitpid(pid, 0)))
        line = kvltest.CallerLine.__new__(kvltest.CallerLine)
        line.master, line.slave, line.received, line.seen = master, -1, b"", 0
        self.addCleanup(line.close)
        self.flood("stdin", pid, line, master)
        os.set_blocking(master, True)
        line.type("\r")
        line.wait_for(NEXT)

    def test_a_flood_over_telnet_leaves_memory_flat(self):
        caller, bbs_side = telnet_pair(self)
        handle = bbs_side.fileno()
        self.folder.write("DOOR32.SYS", "2\r\n%d\r\n38400\r\nBBS\r\n1\r\n%s\r\nj\r\n50\r\n45\r\n"
                          "1\r\n1\r\n" % (handle, CALLER))
        self.folder.write_config(bbs=BBS, drop="DOOR32.SYS")
        door = self.popen(pass_fds=[handle], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL)
        line = TelnetLine(caller)
        self.flood("telnet", door.pid, line, caller.fileno())
        caller.setblocking(True)
        line.type(b"\r\n")
        line.wait_for(NEXT)


class ReplyFlood(unittest.TestCase):
    def test_option_changes_whose_replies_are_never_taken_end_the_call_as_a_stalled_line(self):
        folder = kvltest.DoorFolder(prefix="kvl-replies-")
        self.addCleanup(folder.remove)
        caller, bbs_side = telnet_pair(self)
        handle = bbs_side.fileno()
        folder.write("DOOR32.SYS", "2\r\n%d\r\n38400\r\nBBS\r\n1\r\n%s\r\nj\r\n50\r\n45\r\n"
                     "1\r\n1\r\n" % (handle, CALLER))
        folder.write_config(bbs=BBS, drop="DOOR32.SYS")
        door = subprocess.Popen([kvltest.KVL, "KVL.CFG"], cwd=folder.path, pass_fds=[handle],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (door.poll() is None and door.kill(), door.wait()))
        TelnetLine(caller).wait_for(PROMPT)
        # Each pair changes the door's echo twice: two replies owed for six bytes.
        toggles = bytes([255, 254, 1, 255, 253, 1])
        flooder = Flooder(caller.fileno(), 1 << 40, toggles * 682, reads=False)
        started = time.monotonic()
        flooder.start()
        peak = 0
        while door.poll() is None and time.monotonic() - started < 240:
            rss = kvltest.resident_kb(door.pid)
            if rss is None:
                break
            peak = max(peak, rss[1])
            if rss[0] > RSS_LIMIT_KB:
                door.kill()
                self.fail("resident size %d KB after %d MB of option changes"
                          % (rss[0], flooder.sent >> 20))
            time.sleep(0.05)
        flooder.stop = True
        seconds = time.monotonic() - started
        # The process may be on its way out (its memory gone) and not yet reaped.
        try:
            status = door.wait(timeout=kvltest.DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail("the call went on with a caller who takes nothing")
        self.assertEqual(status, 0)
        save_figure("reply_flood", {"sent_kb": flooder.sent >> 10, "peak_kb": peak,
                                    "seconds": round(seconds, 1)})
        sys.stderr.write("reply flood: %d KB of option changes, peak resident %d KB, call "
                         "ended after %.1f s\n" % (flooder.sent >> 10, peak, seconds))
        self.assertLess(peak, RSS_LIMIT_KB)


def telnet_pair(test):
    """A connected client socket and the BBS's accepted end, on 127.0.0.1."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    client = socket.create_connection(listener.getsockname())
    bbs_side, _ = listener.accept()
    listener.close()
    test.addCleanup(client.close)
    test.addCleanup(bbs_side.close)
    return client, bbs_side


class TelnetLine(kvltest.CallerLine):
    """The caller's end of a telnet socket; telnet commands are left in the text."""

    def __init__(self, sock):
        self.sock, self.master, self.slave = sock, sock.fileno(), -1
        self.received, self.seen = b"", 0

    def type(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def hang_up(self):
        pass  # the socket goes with the test's clean-up


if __name__ == "__main__":
    kvltest.main()
