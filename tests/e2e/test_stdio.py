"""A stdio door: the test is the BBS, which starts the real door on a pseudo-terminal of
its own (the slave as the door's standard input, output and controlling terminal) with a
COM1 link to /dev/stdin and a DOOR.SYS for COM1:, and is the caller on the master side.
That terminal is the caller's alone: no sysop screen is drawn on it and no key typed on
it is the sysop's."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

BBS = "Main Board"
CALLER = "Jane Caller"
PROMPTS = re.compile("|".join(re.escape(p) for p in (
    "Press [ENTER] to continue...", "More: (Enter) or (C)ontinue, or (N)onstop? ")))
MENU = "Enter your selection ==> "


class PtyCaller(kvltest.CallerLine):
    """The master side of the pseudo-terminal the door was started on."""

    def __init__(self, master):
        self.master = master
        self.slave = -1
        self.slave_path = None
        self.received = b""
        self.seen = 0


class StdioDoor(unittest.TestCase):
    def setUp(self):
        if not os.access(kvltest.KVL, os.X_OK):
            self.fail("no kvl binary at %s" % kvltest.KVL)
        self.folder = kvltest.DoorFolder(prefix="kvl-stdio-")
        self.addCleanup(self.folder.remove)
        self.folder.write_config(bbs=BBS)
        self.folder.write_door_sys(port="COM1:", baud="38400", name=CALLER, graphics="GR",
                                   screen_length="24")
        self.folder.link("COM1", "/dev/stdin")
        if self._testMethodName.endswith("_without_a_drop_file"):
            os.remove(os.path.join(self.folder.path, "DOOR.SYS"))
        self.scores_before = self.folder.read("KVL.SCO")
        env = dict(os.environ, TERM="xterm-256color")  # a console would find a terminal
        pid, master = os.forkpty()
        if pid == 0:
            try:
                os.chdir(self.folder.path)
                os.execve(kvltest.KVL, [kvltest.KVL, "KVL.CFG"], env)
            finally:
                os._exit(127)
        self.pid = pid
        self.line = PtyCaller(master)
        self.addCleanup(self.line.close)
        self.addCleanup(self.reap)

    def reap(self):
        if self.pid:
            try:
                os.kill(self.pid, 9)
                os.waitpid(self.pid, 0)
            except OSError:
                pass

    def wait_for_exit(self):
        end = time.monotonic() + kvltest.DEADLINE
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = 0
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        self.fail("the door never ended")

    def answer_until(self, text, answer="\r"):
        """Answers every pause with Enter until `text` shows."""
        while True:
            m = self.line.wait_for(re.compile(PROMPTS.pattern + "|" + re.escape(text)))
            if m.group(0) == text:
                return
            self.line.type(answer)

    def test_caller_on_stdin_plays_through_the_menu_and_hangs_up(self):
        self.line.wait_for("Velmora and %s Presents..." % BBS)
        self.answer_until(MENU)
        # F10 and F7 as this terminal sends them are the caller's text, not the sysop's keys.
        self.line.type("\x1b[21~\x1b[18~\r")
        self.line.wait_for(MENU)
        self.assertEqual(os.waitpid(self.pid, os.WNOHANG)[0], 0, "the door took it for F10")
        self.line.type("2\r")  # the scores, and back
        self.line.wait_for("Press [ENTER] to continue...")
        self.line.type("\r")
        self.line.wait_for(MENU)
        self.line.type("1\r")
        self.line.wait_for("Round: 1 of 10")
        self.line.wait_for("Value for this round: $1,000")
        self.line.drain()
        # No curses screen was ever started on the caller's terminal.
        for init in (b"\x1b[?1049h", b"\x1b[?1h\x1b="):
            self.assertNotIn(init, self.line.received)

        self.line.hang_up()
        self.assertEqual(self.wait_for_exit(), 0)
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)
        self.assertFalse(self.folder.exists("DPERR.LOG"))

    def test_failure_report_never_draws_on_the_callers_terminal_without_a_drop_file(self):
        self.assertEqual(self.wait_for_exit(), 0)
        self.line.drain()
        for init in (b"\x1b[?1049h", b"\x1b[?1h\x1b=", b"File not found"):
            self.assertNotIn(init, self.line.received)
        self.assertIn(" 53 at line 200 ", self.folder.read("DPERR.LOG").decode("latin-1"))
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)


if __name__ == "__main__":
    kvltest.main()
