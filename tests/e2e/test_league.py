"""A league of three boards on one machine, as sysops run it: Debian's binkd on 127.0.0.1
(the hub), 127.0.0.2 (board A) and 127.0.0.3 (board B), each with its own door folder,
per-link file boxes and passwords. A real game on board A reaches board B's league
bulletins through the hub; replays, forged packets, a wrong link password and a member
that is down are each met as binkd and kvlleague meet them."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402
from kvltest import ConsoleDoor, Tmux, play_game, start_call, wait_until  # noqa: E402

KVLLEAGUE = os.path.abspath(os.environ.get(
    "KVLLEAGUE_BIN", os.path.join(os.path.dirname(kvltest.KVL), "kvlleague")))
BINKD = shutil.which("binkd") or "/usr/sbin/binkd"
LEAGUE = "Lakeside League"
SEE_SCORES = kvltest.SEE_SCORES


_PORTS = set()  # handed out here: one address's ephemeral port may be another's too
START_TRIES = 5


def free_port(host):
    """A port free on `host` now and not yet given to another node of this run."""
    while True:
        with socket.socket() as s:
            s.bind((host, 0))
            port = s.getsockname()[1]
        if port not in _PORTS:
            _PORTS.add(port)
            return port


class Board:
    """A door folder, its kvlleague settings and a binkd node of its own."""

    def __init__(self, top, name, node, board_name):
        self.name, self.node, self.board_name = name, node, board_name
        self.address = "1:100/%d" % node
        self.host = "127.0.0.%d" % node
        self.port = free_port(self.host)
        self.root = os.path.join(top, name)
        self.door = os.path.join(self.root, "door")
        for d in ("door", "outbound", "inbound", "insecure", "partial"):
            os.makedirs(os.path.join(self.root, d))
        for f in ("KVL.TXT", "KVL.SCO"):
            shutil.copy(os.path.join(kvltest.DATA, f), self.door)
        self.links = []  # (board, password)
        self.server = None

    def box(self, other, way):
        path = os.path.join(self.root, "%s-%s" % (way, other.name))
        os.makedirs(path, exist_ok=True)
        return path

    def league(self, *args, check=True):
        r = subprocess.run([KVLLEAGUE, *args], cwd=self.door, capture_output=True, text=True,
                           timeout=60)
        if check and r.returncode != 0:
            raise AssertionError("kvlleague %s on %s: %s%s" % (args, self.name, r.stdout, r.stderr))
        return r

    def config(self, passwords=None):
        """binkd.cfg for this node; `passwords` changes a link's password by board name."""
        lines = [
            "domain fidonet %s 1" % os.path.join(self.root, "outbound"),
            "address %s@fidonet" % self.address,
            'sysname "%s"' % self.board_name, 'sysop "Sysop"', 'location "Here"',
            "nodeinfo 115200,TCP,BINKP",
            "iport %d" % self.port, "bindaddr %s" % self.host,
            "inbound %s" % os.path.join(self.root, "inbound"),
            "inbound-nonsecure %s" % os.path.join(self.root, "insecure"),
            "temp-inbound %s" % os.path.join(self.root, "partial"),
            "pid-file %s" % os.path.join(self.root, "binkd.pid"),
            "log %s" % os.path.join(self.root, "binkd.log"),
            "loglevel 4", "conlog 0", "try 1", "hold 0",
        ]
        for other, password in self.links:
            password = (passwords or {}).get(other.name, password)
            lines.append("node %s@fidonet %s:%d %s - %s %s" % (
                other.address, other.host, other.port, password, self.box(other, "out"),
                self.box(other, "in")))
        path = os.path.join(self.root, "binkd-%s.cfg" % ("bad" if passwords else "good"))
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def serve(self):
        """Starts this node's binkd; a port taken between choosing it and binkd's bind (by
        another node or another test) is chosen again, a few times at most."""
        for _ in range(START_TRIES):
            start = self.log_size()
            self.server = subprocess.Popen([BINKD, "-s", self.config()], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # binkd logs the listen after it has bound; an early end is reported below.
            wait_until(lambda: self.server.poll() is not None
                       or "servmgr listen on" in self.log(start))
            if self.server.poll() is None:
                with socket.create_connection((self.host, self.port), timeout=5):
                    return
            if "Address already in use" not in self.log(start):
                break
            self.port = free_port(self.host)
        raise AssertionError("binkd of %s ended at start: %s" % (self.name, self.log()))

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.terminate()
            self.server.wait(timeout=30)
        self.server = None

    def poll(self, other, passwords=None):
        """One binkd session with `other`, as a timer would start it; binkd's status."""
        return subprocess.run([BINKD, "-p", "-P", other.address + "@fidonet",
                               self.config(passwords)], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120).returncode

    def log_size(self):
        path = os.path.join(self.root, "binkd.log")
        return os.path.getsize(path) if os.path.exists(path) else 0

    def log(self, start=0):
        """binkd's log from byte `start` on, its last 3000 characters."""
        path = os.path.join(self.root, "binkd.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            f.seek(start)
            return f.read().decode("latin-1")[-3000:]

    def read(self, name):
        with open(os.path.join(self.door, name), "rb") as f:
            return f.read()

    def files(self, folder):
        path = folder if os.path.isabs(folder) else os.path.join(self.door, folder)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []


class League(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in (BINKD, KVLLEAGUE, kvltest.KVL):
            if not os.access(program, os.X_OK):
                raise AssertionError("%s is needed (apt-get install binkd; make build)" % program)

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="kvl-league-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.hub = Board(self.top, "hub", 1, "Hub Harbour")
        self.a = Board(self.top, "a", 2, "Alpha Board")
        self.b = Board(self.top, "b", 3, "Bravo Board")
        self.boards = (self.hub, self.a, self.b)
        for x in self.boards:
            self.addCleanup(x.stop)
        keys = {}
        for x in self.boards:
            extra = ["--hub"] if x is self.hub else []
            keys[x.name] = x.league("init", "--league", LEAGUE, "--board", x.board_name,
                                    "--address", x.address, *extra).stdout.strip()
            self.assertRegex(keys[x.name], r"^[0-9a-f]{64}$")
            self.assertEqual(os.stat(os.path.join(x.door, "KVLLEAGUE.KEY")).st_mode & 0o777, 0o600)
            self.assertEqual(x.league("key").stdout.strip(), keys[x.name])
        for m in (self.a, self.b):
            password = "pw-%s-%d" % (m.name, m.port)
            m.links.append((self.hub, password))
            self.hub.links.append((m, password))
            m.league("link", self.hub.address, "--out", m.box(self.hub, "out"),
                     "--in", m.box(self.hub, "in"), "--key", keys["hub"])
            self.hub.league("link", m.address, "--out", self.hub.box(m, "out"),
                            "--in", self.hub.box(m, "in"), "--key", keys[m.name])
        for x in self.boards:
            x.serve()

    def play_on_a(self):
        """A whole game at board A's console; the balance KVL.SCO keeps for it."""
        tmux = Tmux("kvl-league")
        self.addCleanup(tmux.kill)
        door = ConsoleDoor(tmux, "a", self.a.door)
        self.addCleanup(door.close)
        start_call(door)
        play_game(door)
        door.keys("Enter")
        door.wait_prompt(SEE_SCORES)
        door.keys("N", "Enter")
        door.wait_prompt(kvltest.PRESS)
        door.keys("Enter")
        self.assertEqual(door.exit_status(), "EXIT=0")
        m = re.search(rb'"SysOp",(-?\d+),"', self.a.read("KVL.SCO"))
        self.assertIsNotNone(m, self.a.read("KVL.SCO"))
        return int(m.group(1))

    def hub_log(self):
        return self.hub.read("KVLLEAGUE.LOG").decode("latin-1")

    def test_a_game_on_one_board_reaches_another_through_the_hub(self):
        balance = self.play_on_a()
        self.a.league("export")
        [packet] = self.a.files(self.a.box(self.hub, "out"))
        self.assertTrue(packet.endswith(".klp"), packet)

        # A wrong link password delivers nothing; the packet stays queued for the next poll.
        self.a.poll(self.hub, passwords={"hub": "not-the-password"})
        self.assertEqual(self.hub.files(self.hub.box(self.a, "in")), [])
        self.assertEqual(self.a.files(self.a.box(self.hub, "out")), [packet])
        self.assertEqual(self.a.poll(self.hub), 0, self.a.log())
        self.assertEqual(self.hub.files(self.hub.box(self.a, "in")), [packet])
        self.assertEqual(self.a.files(self.a.box(self.hub, "out")), [])

        self.hub.league("import")
        self.assertIn("took %s from %s" % (packet, self.a.address), self.hub_log())
        self.assertEqual(self.hub.files("KVLLEAGUE.DONE"), [packet])

        # B is down when the hub sends its table; the table waits in the hub's box for B.
        self.b.stop()
        self.hub.league("hub")
        [table] = self.hub.files(self.hub.box(self.b, "out"))
        self.hub.poll(self.b)
        self.assertEqual(self.hub.files(self.hub.box(self.b, "out")), [table])
        self.assertEqual(self.b.files(self.b.box(self.hub, "in")), [])
        self.b.serve()
        self.assertEqual(self.b.poll(self.hub), 0, self.b.log())
        self.assertEqual(self.b.files(self.b.box(self.hub, "in")), [table])

        self.b.league("import")
        money = "${:,}".format(balance)
        row = re.compile(r"\r\n {5}SysOp {15}  Alpha Board {13}  %s\r\n" % re.escape(money))
        plain = self.b.read("LEAGUE.ASC").decode("latin-1")
        color = self.b.read("LEAGUE.ANS").decode("latin-1")
        self.assertRegex(plain, row)
        self.assertRegex(kvltest.strip_ansi(color.encode("latin-1")), row)
        self.assertIn("\x1b[37;40m", color)
        for line in plain.split("\r\n"):
            self.assertLessEqual(len(line), 79, line)
        # The hub's own bulletins hold the same row.
        self.assertRegex(self.hub.read("LEAGUE.ASC").decode("latin-1"), row)

        # A replayed packet changes nothing.
        standings = self.hub.read("LEAGUE.DAT")
        shutil.copy(os.path.join(self.hub.door, "KVLLEAGUE.DONE", packet),
                    self.hub.box(self.a, "in"))
        self.hub.league("import")
        self.assertIn("ignored %s from %s: a repeat" % (packet, self.a.address), self.hub_log())
        self.assertEqual(self.hub.read("LEAGUE.DAT"), standings)
        self.assertEqual(self.hub.files(self.hub.box(self.a, "in")), [])

    def test_a_packet_signed_by_another_key_is_quarantined_and_logged(self):
        # A board that takes A's address, with a key of its own, sends through A's box.
        forger = Board(self.top, "forger", 2, "Alpha Board")
        forger.league("init", "--league", LEAGUE, "--board", "Alpha Board", "--address",
                      self.a.address)
        hub_key = self.hub.league("key").stdout.strip()
        forger.league("link", self.hub.address, "--out", self.hub.box(self.a, "in"),
                      "--in", forger.box(self.hub, "in"), "--key", hub_key)
        with open(os.path.join(forger.door, "KVL.SCO"), "wb") as f:
            f.write(b'"",0\r\n"Mallory",999999,"%s"\r\n' % kvltest.today().encode())
        forger.league("export")
        [packet] = self.hub.files(self.hub.box(self.a, "in"))

        before = self.hub.files(".")
        self.hub.league("import")
        self.assertIn("quarantined %s from the box of %s: bad signature"
                      % (packet, self.a.address), self.hub_log())
        self.assertEqual(self.hub.files("KVLLEAGUE.BAD"), [packet])
        self.assertEqual(self.hub.files(self.hub.box(self.a, "in")), [])
        self.assertNotIn(b"Mallory", self.hub.read("LEAGUE.DAT"))
        self.assertNotIn(b"Mallory", self.hub.read("LEAGUE.ASC"))
        self.assertLessEqual(set(before), set(self.hub.files(".")))


class Commands(unittest.TestCase):
    """What kvlleague refuses, each refusal with its reason and nothing written."""

    def test_refusals(self):
        top = tempfile.mkdtemp(prefix="kvl-league-cli-")
        self.addCleanup(shutil.rmtree, top, True)
        hub, member = Board(top, "hub", 1, "Hub"), Board(top, "m", 2, "Member")
        hub_key = hub.league("init", "--league", LEAGUE, "--board", "Hub", "--address",
                             "1:100/1", "--hub").stdout.strip()
        member.league("init", "--league", LEAGUE, "--board", "Member", "--address", "1:100/2")
        config = member.read("KVLLEAGUE.CFG")
        other = Board(top, "other", 4, "Other")
        cases = [
            (member, ("init", "--league", "X", "--board", "Y", "--address", "1:1/1"),
             "KVLLEAGUE.CFG is already here"),
            (other, ("init", "--league", "X", "--board", "Y\x1b[2J", "--address", "1:1/1"),
             "without control characters"),
            (other, ("init", "--league", "X", "--board", "Y", "--address", "1:1/1.5"),
             "not an address"),
            (member, ("link", "1:100/1", "--out", member.box(hub, "out"), "--in",
                      member.box(hub, "in"), "--key", hub_key[:-2]), "not a public key"),
            (member, ("link", "1:100/1", "--out", os.path.join(top, "none"), "--in",
                      member.box(hub, "in"), "--key", hub_key), "is no folder"),
            (member, ("link", "1:100/2", "--out", member.box(hub, "out"), "--in",
                      member.box(hub, "in"), "--key", hub_key), "this board's own address"),
            (member, ("export",), "no link yet"),
            (member, ("hub",), "only the hub sends the league table"),
            (hub, ("export",), "the hub sends the whole table with kvlleague hub"),
            (other, ("import",), "no KVLLEAGUE.CFG here"),
        ]
        for board, args, why in cases:
            r = board.league(*args, check=False)
            self.assertEqual(r.returncode, 1, (args, r.stderr))
            self.assertIn(why, r.stderr, args)
        self.assertEqual(member.read("KVLLEAGUE.CFG"), config)
        self.assertFalse(os.path.exists(os.path.join(other.door, "KVLLEAGUE.KEY")))

        # A member has one link, to its hub; a key others may read is refused.
        member.league("link", "1:100/1", "--out", member.box(hub, "out"), "--in",
                      member.box(hub, "in"), "--key", hub_key)
        r = member.league("link", "1:100/3", "--out", member.box(hub, "out"), "--in",
                          member.box(hub, "in"), "--key", hub_key, check=False)
        self.assertIn("a member board has one link", r.stderr)
        os.chmod(os.path.join(member.door, "KVLLEAGUE.KEY"), 0o644)
        r = member.league("export", check=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("KVLLEAGUE.KEY may be read by others", r.stderr)
        self.assertEqual(member.files(member.box(hub, "out")), [])
        os.chmod(os.path.join(member.door, "KVLLEAGUE.KEY"), 0o600)
        r = member.league("export")
        self.assertEqual(r.stderr, "")  # routine lines go to the log alone
        self.assertEqual(len(member.files(member.box(hub, "out"))), 1)


if __name__ == "__main__":
    kvltest.main()
