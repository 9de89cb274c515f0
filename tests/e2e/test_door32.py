"""A socket door: the test is the BBS, which accepts a telnet caller on 127.0.0.1 and hands
the accepted socket to the real door under the number its DOOR32.SYS names; the door has
no console (its standard input and output are /dev/null). The caller negotiates telnet
options in the middle of the call and sees what a caller on the serial line sees."""
import os
import re
import select
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

BBS = "Main Board"
CALLER = "Jane Caller"

IAC, DONT, DO, WONT, WILL, SB, SE, NOP = 255, 254, 253, 252, 251, 250, 240, 241
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31

PROMPTS = re.compile("|".join(re.escape(p) for p in (
    "Press [ENTER] to continue...", "Enter your selection ==> ")))
ROUND_SHOWN = "Value for this round: $1,000"


def cmd(*codes):
    return bytes(codes)


class TelnetCaller(kvltest.CallerLine):
    """A telnet client on its own socket: `received` holds the data bytes the door sent
    (IAC IAC as 255, CR NUL as CR), `commands` the (command, option) pairs, `wire` the
    bytes as they came."""

    def __init__(self, sock):
        self.sock = sock
        self.received = b""
        self.seen = 0
        self.wire = b""
        self.commands = []
        self._rest = b""

    def _pump(self, timeout):
        if self.sock is None:
            return False
        if not select.select([self.sock], [], [], timeout)[0]:
            return True
        try:
            chunk = self.sock.recv(4096)
        except OSError:
            return False
        if not chunk:
            return False
        self.wire += chunk
        self._decode(chunk)
        return True

    def _decode(self, chunk):
        buf, i, out = self._rest + chunk, 0, bytearray()
        while i < len(buf):
            b = buf[i]
            need = 1
            if b == IAC:
                need = 3 if i + 1 < len(buf) and buf[i + 1] in (WILL, WONT, DO, DONT) else 2
            elif b == 13:
                need = 2
            if i + need > len(buf):
                break
            if b == IAC and buf[i + 1] == IAC:
                out.append(IAC)
            elif b == IAC:
                self.commands.append((buf[i + 1], buf[i + 2] if need == 3 else None))
            elif b == 13:
                out.append(13)
                need = 2 if buf[i + 1] == 0 else 1
            else:
                out.append(b)
            i += need
        self._rest = buf[i:]
        self.received += bytes(out)

    def wait_commands(self, count):
        """Waits until `count` commands in all have come from the door."""
        def answered():
            self._pump(0.05)
            return len(self.commands) >= count
        if not kvltest.wait_until(answered):
            raise AssertionError("the door sent only %r" % self.commands)

    def type(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def hang_up(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def close(self):
        self.hang_up()


class SocketDoor(unittest.TestCase):
    def setUp(self):
        if not os.access(kvltest.KVL, os.X_OK):
            self.fail("no kvl binary at %s" % kvltest.KVL)
        self.folder = kvltest.DoorFolder(prefix="kvl-door32-")
        self.addCleanup(self.folder.remove)
        self.scores_before = self.folder.read("KVL.SCO")

    def start_telnet_call(self):
        """Listens, connects a client, accepts, and starts the door on the accepted socket;
        the test keeps its own copy of that socket, as the BBS does."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        client = socket.create_connection(listener.getsockname())
        self.bbs_side, _ = listener.accept()
        listener.close()
        self.addCleanup(self.bbs_side.close)
        self.caller = TelnetCaller(client)
        self.addCleanup(self.caller.close)
        handle = self.bbs_side.fileno()
        os.mkdir(self.folder.file("node1"))
        # As Synchronet writes it: bare LF line ends, a name in lower case.
        self.folder.write("node1/door32.sys", "".join(line + "\n" for line in [
            "2", str(handle), "38400", "Synchronet BBS for Linux Version 3.19", "7", CALLER,
            "jane", "50", "45", "1", "1"]))
        self.folder.write_config(bbs=BBS, drop=self.folder.file("node1/door32.sys"))
        self.door = subprocess.Popen([kvltest.KVL, "KVL.CFG"], cwd=self.folder.path,
                                     pass_fds=[handle], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_door)

    def stop_door(self):
        if self.door.poll() is None:
            self.door.kill()
            self.door.wait()

    def assertDoorEndsWithZero(self):
        try:
            status = self.door.wait(timeout=kvltest.DEADLINE)
        except subprocess.TimeoutExpired:
            self.fail("the door never ended")
        self.assertEqual(status, 0)

    def test_telnet_caller_negotiates_plays_into_a_round_and_hangs_up(self):
        self.start_telnet_call()
        line = self.caller
        line.wait_for("Velmora and %s Presents..." % BBS)
        line.wait_for(PROMPTS)
        # Options in the middle of the call, a subnegotiation split across two sends: the
        # door's four answers to the first show it has read that one before the second goes.
        line.type(cmd(IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, SGA, IAC, WILL, NAWS,
                      IAC, SB, NAWS, 0))
        line.wait_commands(4)
        line.type(cmd(80, 0, 24, IAC, SE, IAC, DO, TTYPE, IAC, DO, ECHO) + b"\r\n")
        line.wait_for(PROMPTS)
        line.type(b"\r\x00")  # the other way telnet sends Enter
        line.wait_for(PROMPTS)
        line.type(cmd(IAC, NOP) + b"\r\n")
        line.wait_for("Enter your selection ==> ")
        line.type(b"1" + cmd(IAC, WILL, ECHO, IAC, WILL, NAWS) + b"\r\n")
        line.wait_for(ROUND_SHOWN)
        line.drain()
        self.assertEqual(line.commands[:2], [(WILL, ECHO), (WILL, SGA)], "the door's offers first")
        self.assertEqual(sorted(line.commands[2:]), sorted([
            (DO, SGA), (DONT, NAWS), (WONT, TTYPE), (DONT, ECHO), (DONT, NAWS)]),
            "the answers to the offers and the second DO ECHO not answered; refusals each time")
        self.assertIsNone(re.search(rb"\r(?![\n\x00])", line.wire), "a lone CR on the wire")
        self.assertTrue(os.get_blocking(self.bbs_side.fileno()),
                        "the door set O_NONBLOCK on the BBS's socket")

        # The question of `auto`, unanswered; then what a caller on the serial line sees,
        # byte for byte, up to the round's header: form feeds and code page 437.
        probe = b"\x1b[6n\xe2\x95\x90\x1b[6n"
        self.assertEqual(line.received[:len(probe)], probe)
        self.assertEqual(line.received[len(probe):line.seen], self.serial_caller_sees())

        line.hang_up()
        self.assertDoorEndsWithZero()
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)
        self.assertFalse(self.folder.exists("DPERR.LOG"))
        # The BBS's copy of the socket is still open, its flags as they were.
        os.fstat(self.bbs_side.fileno())
        self.assertTrue(os.get_blocking(self.bbs_side.fileno()))

    def test_return_to_bbs_leaves_the_connection_to_the_bbs(self):
        self.start_telnet_call()
        line = self.caller
        while True:
            prompt = line.wait_for(PROMPTS).group(0)
            line.type(b"\r\n" if prompt.startswith("Press") else b"4\r\n")
            if prompt.startswith("Enter"):
                break
        line.wait_for("<Y/N>? ")
        line.type(b"Y\r\n")
        line.wait_for("Returning to ")
        self.assertDoorEndsWithZero()
        line.drain()
        # Neither shut down nor closed: the BBS and its caller go on talking.
        self.bbs_side.sendall(b"Back at the BBS\r\n")
        line.wait_for("Back at the BBS")
        line.type(b"G\r\n")
        self.bbs_side.settimeout(kvltest.DEADLINE)
        self.assertEqual(self.bbs_side.recv(16), b"G\r\n")
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)

    def test_a_handle_that_is_no_socket_goes_to_the_error_handler(self):
        self.folder.write("DOOR32.SYS", "2\r\n97\r\n38400\r\nBBS\r\n1\r\n%s\r\nj\r\n50\r\n45\r\n"
                          "1\r\n1\r\n" % CALLER)
        self.folder.write_config(bbs=BBS, drop="DOOR32.SYS")
        self.door = subprocess.Popen([kvltest.KVL, "KVL.CFG"], cwd=self.folder.path,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_door)
        self.assertDoorEndsWithZero()
        self.assertRegex(self.folder.read("DPERR.LOG").decode("latin-1"),
                         r"^Korvalo ERROR 52 at line 210 on ")

    def serial_caller_sees(self):
        """The same call on a pseudo-terminal as COM1 with a DOOR.SYS: the bytes the caller
        receives up to the round's header."""
        folder = kvltest.DoorFolder(prefix="kvl-door32-serial-")
        self.addCleanup(folder.remove)
        line = kvltest.CallerLine()
        self.addCleanup(line.close)
        folder.write_config(bbs=BBS)
        folder.write_door_sys(port="COM1:", baud="38400", name=CALLER, minutes="45",
                              graphics="GR", screen_length="24")
        folder.link("COM1", line.slave_path)
        door = subprocess.Popen([kvltest.KVL, "KVL.CFG"], cwd=folder.path,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            for _ in range(3):
                line.wait_for(PROMPTS)
                line.type("\r")
            line.wait_for("Enter your selection ==> ")
            line.type("1\r")
            line.wait_for(ROUND_SHOWN)
            return line.received[:line.seen]
        finally:
            door.kill()
            door.wait()


if __name__ == "__main__":
    kvltest.main()
