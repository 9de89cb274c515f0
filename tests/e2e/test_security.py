"""What a remote call of the real door may touch: bytes from the caller and from the door's
files reach the sysop's terminal only as CP437 glyphs, the new KVL.SCO keeps the old one's
mode and owner, and nothing is written outside the files the door is told of.

One whole call over a pseudo-terminal (COM1 in the door's folder is a link to its slave),
the door's console in tmux, with a fresh HOME and TMPDIR: the sysop opens a chat with F7 and
the caller sends escape sequences; the instructions and the caller's name hold some too;
then the caller plays a game, which saves, and the bulletins are written.
"""
import os
import pty
import re
import select
import shlex
import shutil
import stat
import tempfile
import threading
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402
from kvltest import DEADLINE, KVL, Tmux, wait_until  # noqa: E402

ESCAPES = b"\x1b[2J\x1b]0;pwned\x07\x1b[31m"
# What the escapes look like as glyphs: ESC is the arrow, the bell rings and leaves none.
ESCAPES_SHOWN = "\u2190[2J\u2190]0;pwned\u2190[31m"
FILE_ESCAPES = b"\x1b[2J\x1b]2;from-file\x07\x1b[5m"
# A name is the one text one caller sends others: its control bytes become blanks, in the
# file an older door wrote as well. A title, a terminal's reply typed back into the BBS.
NAME = b"Jane \x1b]2;name\x07\x1b[6n\x01Caller\x8e"
NAME_KEPT = b"Jane  ]2;name  [6n Caller\x8e"
TODAY = time.strftime("%m-%d-%Y").encode()
SCORES = (b'"Last \x1b]52;c;cHduZWQ=\x07Winner",250000\r\n"Big \x1b[2J\x7fSpender",90000,"%s"\r\n'
          % TODAY)
NAMES_KEPT = [NAME_KEPT, b"Last  ]52;c;cHduZWQ= Winner", b"Big  [2J Spender"]
RAW = [b"\x1b]", b"\x07", b"\x1b[6n", b"\x1b[2J\x7f", b"\x01"]
OWNER = 4321  # another user's file, which only root can leave with them


def listing(top):
    """Every path under `top` (relative), with its kind and, for a file, its bytes."""
    out = {}
    for base, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                out[rel] = ("dir", None)
            else:
                with open(path, "rb") as f:
                    out[rel] = ("file", f.read())
    return out


def read_file(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


class Caller(threading.Thread):
    """The caller's side of the line: everything received, kept; bytes written on request."""

    def __init__(self, master):
        super().__init__(daemon=True)
        self.master, self.received, self.lock, self.closed = master, b"", threading.Lock(), False

    def run(self):
        while not self.closed:
            if select.select([self.master], [], [], 0.05)[0]:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                if not data:
                    time.sleep(0.05)  # the slave has no opener between calls
                    continue
                with self.lock:
                    self.received += data

    def text(self):
        with self.lock:
            data = self.received
        return re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", data).decode("cp437")

    def wait_for(self, text, start=0):
        """Waits for `text` after position `start` of the text received; its end."""
        def found():
            at = self.text().find(text, start)
            return at + len(text) if at >= 0 else None
        end = wait_until(found)
        if end is not None:
            return end
        raise AssertionError("the caller never received %r; got:\n%s" % (text, self.text()[-2000:]))

    def send(self, data):
        os.write(self.master, data)


class SecurityCall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(KVL, os.X_OK):
            raise unittest.SkipTest("no kvl binary at %s" % KVL)
        cls.top = tempfile.mkdtemp(prefix="kvl-security-")
        try:
            cls.set_up_and_call()
        except BaseException:
            cls.tearDownClass()  # unittest skips it when setUpClass fails
            raise

    @classmethod
    def set_up_and_call(cls):
        cls.door, cls.drop, cls.bull, cls.home, cls.tmp = (
            os.path.join(cls.top, n) for n in ("door", "drop", "bull", "home", "tmp"))
        for d in (cls.door, cls.drop, cls.bull, cls.home, cls.tmp):
            os.mkdir(d)
        drop_file, color, plain = (os.path.join(d, n).encode() for d, n in (
            (cls.drop, "DOOR.SYS"), (cls.bull, "SCORES.SCR"), (cls.bull, "SCORES.BBS")))
        cls.write(cls.door, "KVL.CFG",
                  b"2\r\nMain Board\r\nSam\r\nSysop\r\n%s\r\nNO\r\n%s\r\n%s\r\n\r\n"
                  % (drop_file, color, plain))
        lines = [b""] * 21
        lines[0], lines[1], lines[2], lines[9], lines[18], lines[19], lines[20] = (
            b"COM1:", b"2400", b"8", NAME, b"30", b"GR", b"24")
        cls.write(cls.drop, "DOOR.SYS", b"\r\n".join(lines) + b"\r\n")
        cls.write(cls.door, "KVL.TXT", FILE_ESCAPES + b" HOW TO PLAY\r\n\r\n Get close to 21.\r\n")
        cls.write(cls.door, "KVL.SCO", SCORES)
        score_file = os.path.join(cls.door, "KVL.SCO")
        os.chmod(score_file, 0o640)
        cls.owner_kept = os.geteuid() == 0
        if cls.owner_kept:
            os.chown(score_file, OWNER, OWNER)
        cls.master, cls.slave = pty.openpty()
        os.symlink(os.ttyname(cls.slave), os.path.join(cls.door, "COM1"))
        cls.before = listing(cls.top)
        cls.score_stat = os.stat(score_file)

        cls.panes = Tmux("kvl-security")
        cls.status = os.path.join(cls.top, "status")
        env = "HOME=%s TMPDIR=%s" % (shlex.quote(cls.home), shlex.quote(cls.tmp))
        script = "env %s %s KVL.CFG; echo $? > %s.new; mv %s.new %s; sleep 60" % (
            env, shlex.quote(KVL), *[shlex.quote(cls.status)] * 3)
        cls.panes.start("sh -c %s" % shlex.quote(script), cls.door)
        cls.caller = Caller(cls.master)
        cls.caller.start()
        try:
            cls.run_call()
        finally:
            cls.caller.closed = True
            cls.panes.kill()

    @classmethod
    def tearDownClass(cls):
        for fd in (getattr(cls, "master", None), getattr(cls, "slave", None)):
            if fd is not None:
                os.close(fd)
        shutil.rmtree(cls.top, ignore_errors=True)

    @classmethod
    def write(cls, folder, name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    @classmethod
    def tmux(cls, *args):
        return cls.panes.run(*args)

    @classmethod
    def pane(cls):
        return cls.panes.screen()

    @classmethod
    def title(cls):
        return cls.tmux("display", "-p", "-t", "0", "#{pane_title}").strip()

    @classmethod
    def wait_pane(cls, *texts):
        """Waits until every text stands on the sysop's screen; its rows."""
        def shown():
            rows = cls.pane()
            return rows if all(any(t in r for r in rows) for t in texts) else None
        rows = wait_until(shown)
        if rows is not None:
            return rows
        raise AssertionError("the sysop never saw %r; screen:\n%s" % (texts, "\n".join(cls.pane())))

    @classmethod
    def run_call(cls):
        c = cls.caller
        cls.title_before = cls.title()
        at = c.wait_for("Press [ENTER] to continue...")  # the credits
        cls.credits = cls.wait_pane("Press [ENTER] to continue...")
        cls.tmux("send-keys", "-t", "0", "F7")
        at = c.wait_for("Sysop CHAT active...", at)
        c.send(ESCAPES + b"\r")
        cls.chat = cls.wait_pane("pwned")
        cls.title_in_chat = cls.title()
        cls.tmux("send-keys", "-t", "0", "F8")
        at = c.wait_for("Sysop CHAT Deactivated.", at)
        c.send(b"\r")  # the credits' pause the chat interrupted

        # Then a caller who reads the instructions once and quits the game at once.
        menu = iter([b"3\r", b"2\r", b"1\r"])
        answers = [("Press [ENTER] to continue...", None), ("Enter your selection ==> ", None),
                   ("]ow. ", b"L\r"), ("]uit. ", b"Q\r"),
                   ("Do you wish to see the scores (Y/N)? ", b"N\r")]
        end = time.time() + 4 * DEADLINE
        while not os.path.exists(cls.status):
            if time.time() > end:
                raise AssertionError("the call never ended; the caller saw:\n%s" % c.text()[-2000:])
            text = c.text()
            found = [(text.find(p, at), p, keys) for p, keys in answers if text.find(p, at) >= 0]
            if not found:
                time.sleep(0.05)
                continue
            where, prompt, keys = min(found)
            at = where + len(prompt)
            if prompt.startswith("Enter your selection"):
                keys = next(menu, b"4\r")
            elif keys is None:
                keys = b"\r"
                if "HOW TO PLAY" in text[max(0, where - 400):where]:
                    cls.instructions = cls.wait_pane("HOW TO PLAY", "Press [ENTER] to continue...")
                    cls.title_in_instructions = cls.title()
            c.send(keys)
        with open(cls.status) as f:
            cls.exit_status = f.read().strip()

    def test_call_ends_with_status_0(self):
        self.assertEqual(self.exit_status, "0")

    def test_escape_sequences_in_a_chat_show_as_glyphs_and_change_nothing(self):
        rows = [r.rstrip() for r in self.chat]
        self.assertIn(ESCAPES_SHOWN, rows, "\n".join(rows))
        self.assertEqual(self.title_in_chat, self.title_before, "the pane title stays")
        # ESC [2J clears nothing: the credits stand above the chat.
        presents = [r for r in self.credits if "Presents..." in r]
        self.assertTrue(presents)
        self.assertIn(presents[0], self.chat)

    def test_escape_sequences_in_the_instructions_and_the_name_show_as_glyphs(self):
        rows = [r.rstrip() for r in self.instructions]
        self.assertIn("\u2190[2J\u2190]2;from-file\u2190[5m HOW TO PLAY", rows, "\n".join(rows))
        self.assertIn("Jane  ]2;name  [6n Caller\u00c4", self.instructions[23])
        self.assertEqual(self.title_in_instructions, self.title_before)

    def test_the_new_score_file_keeps_mode_and_owner(self):
        path = os.path.join(self.door, "KVL.SCO")
        st = os.stat(path)
        with open(path, "rb") as f:
            saved = f.read()
        self.assertNotEqual(saved, SCORES, "the game was saved")
        for name in NAMES_KEPT:
            self.assertIn(b'"' + name + b'",', saved)
        for raw in RAW:
            self.assertNotIn(raw, saved)
        self.assertNotEqual(st.st_ino, self.score_stat.st_ino, "a new file took the old one's")
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        if not self.owner_kept:
            self.skipTest("only root can give the old file another owner")
        self.assertEqual((st.st_uid, st.st_gid), (OWNER, OWNER))

    def test_names_reach_the_listing_and_both_bulletins_without_control_bytes(self):
        with self.caller.lock:
            received = self.caller.received
        # From the listing on: the chat echoes what the caller typed, KVL.TXT is the sysop's.
        received = received[received.index(b"Korvalo Scores"):]
        for label, data in (("the listing", received),
                            ("SCORES.SCR", read_file(self.bull, "SCORES.SCR")),
                            ("SCORES.BBS", read_file(self.bull, "SCORES.BBS"))):
            for name in NAMES_KEPT:
                self.assertIn(name, data, label)
            for raw in RAW:
                self.assertNotIn(raw, data, label)

    def test_nothing_is_written_but_the_named_files(self):
        after = listing(self.top)
        added = sorted(set(after) - set(self.before))
        self.assertEqual(added,
                         ["bull/SCORES.BBS", "bull/SCORES.SCR", "door/KVL.SCO.LCK", "status"])
        changed = sorted(p for p in self.before if after.get(p) != self.before[p])
        self.assertEqual(changed, ["door/KVL.SCO"])
        self.assertEqual(os.listdir(self.home), [])
        self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    kvltest.main()
