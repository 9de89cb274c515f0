"""The real set-up program in a real terminal: a sysop answers every screen in tmux
and the files left in the folder are compared byte for byte; then the real door runs a
remote call on the KVL.CFG so written."""
import os
import pty
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

KVLSETUP = os.environ.get("KVLSETUP_BIN", "build/kvlsetup")
KVL = os.environ.get("KVL_BIN", "build/kvl")
DATA = os.environ.get("KVL_DATA", "data")
DEADLINE = 30  # seconds to wait for a screen; a slow machine only makes it wait longer

BOX_TOP = "\u2554" + "\u2550" * 34 + "\u2557"


class SetupInTmux(unittest.TestCase):
    servers = 0

    def setUp(self):
        if not os.access(KVLSETUP, os.X_OK):
            self.fail("no kvlsetup binary at %s" % KVLSETUP)
        self.top = tempfile.mkdtemp(prefix="kvs-")
        self.dir = os.path.join(self.top, "bbs")  # holds nothing but what the program writes
        os.mkdir(self.dir)
        self.addCleanup(shutil.rmtree, self.top, True)
        # Short: a socket's path has room for about 100 characters.
        SetupInTmux.servers += 1
        self.new_server("kvlsetup-%d-%d" % (os.getpid(), SetupInTmux.servers))
        # The shell's own text before the program, which its last screen clears away.
        self.start("echo shell text; " + shlex.quote(os.path.abspath(KVLSETUP)), self.dir)

    def new_server(self, sock):
        """A tmux server of its own on socket `sock`, ended and removed after the test."""
        self.sock = sock
        # tmux leaves the socket file behind after kill-server.
        socket = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid(),
                              sock)
        self.addCleanup(lambda: os.path.exists(socket) and os.remove(socket))
        self.addCleanup(subprocess.run, ["tmux", "-L", sock, "kill-server"],
                        capture_output=True)

    def start(self, command, folder):
        """Runs the command in a fresh tmux window; its exit status lands in self.status."""
        self.status = os.path.join(self.top, "status")
        if os.path.exists(self.status):
            os.remove(self.status)
        # The status appears whole, by rename, so a poll never reads a half-written file.
        script = "%s; echo $? > %s.new; mv %s.new %s; sleep 60" % (
            command, *[shlex.quote(self.status)] * 3)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-c", folder,
                  "sh -c %s" % shlex.quote(script))

    def tmux(self, *args):
        env = dict(os.environ, TERM="xterm-256color")
        return subprocess.run(["tmux", "-L", self.sock, *args], check=True, env=env,
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "0").split("\n")

    def wait_for(self, *texts):
        """Polls the screen until every text is on it; returns its rows."""
        end = time.time() + DEADLINE
        while time.time() < end:
            rows = self.screen()
            if all(any(t in r for r in rows) for t in texts):
                return rows
            time.sleep(0.05)
        self.fail("never saw %r; screen:\n%s" % (texts, "\n".join(self.screen())))

    def type(self, text):
        if text:
            self.tmux("send-keys", "-t", "0", "-l", text)

    def answer(self, label, text):
        self.wait_for(label)
        self.type(text)
        self.tmux("send-keys", "-t", "0", "Enter")

    def any_key(self, *texts):
        self.wait_for("Press any key to continue...", *texts)
        self.tmux("send-keys", "-t", "0", "x")

    def wait_for_exit(self, status="0"):
        end = time.time() + DEADLINE
        while time.time() < end and not os.path.exists(self.status):
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.status),
                        "the program never ended; screen:\n" + "\n".join(self.screen()))
        with open(self.status) as f:
            self.assertEqual(f.read().strip(), status)

    def files(self):
        out = {}
        for name in os.listdir(self.dir):
            with open(os.path.join(self.dir, name), "rb") as f:
                out[name] = f.read()
        return out

    def run_bbs_part(self, choice, info, summary):
        """Title, BBS type and information; `summary` is checked on the summary screen."""
        self.any_key("Set-up Program for Korvalo door game.")
        rows = self.wait_for("Enter Your Choice:", BOX_TOP)
        self.assertEqual(rows[7][21:57], BOX_TOP)
        self.answer("Enter Your Choice:", choice)
        labels = ["BBS NAME", "SYSOP'S FIRST NAME", "SYSOP'S LAST NAME",
                  "PATH TO CALLINFO.BBS" if choice == "1" else "PATH TO DOOR.SYS",
                  "LOCKED DTE (Y/N)"]
        for label, text in zip(labels, info):
            self.answer(label, text)
        rest = info[len(labels):]
        if info[4].upper() == "Y":
            self.answer("BAUD RATE TO LOCK AT", rest.pop(0))
        self.answer("PATH TO BULLETINS", rest[0])
        self.answer("NAME OF BULLETIN", rest[1])
        rows = self.wait_for("ARE THESE CORRECT (Y/N)?")
        for row, text in summary:
            self.assertEqual(rows[row - 1].rstrip(), text)
        self.answer("ARE THESE CORRECT (Y/N)?", "y")
        self.any_key("CREATING KVL.CFG", "One moment please")

    def run_batch_part(self, batch, name, written=True):
        labels = ["DOES YOUR SYSTEM USE DOORxx.BAT (Y/N)", "WHAT NUMBER WILL THIS DOOR USE",
                  "ENTER THE DRIVE FOR KVL.EXE", "ENTER THE PATH TO KVL.EXE",
                  "ENTER THE DRIVE FOR THE BBS PROGRAM", "ENTER PATH TO THE BBS PROGRAM",
                  "ENTER THE COMMAND TO CALL BBS"]
        for label, text in zip(labels, batch):
            self.answer(label, text)
        self.wait_for("INFORMATION FOR " + name, "ARE THESE CORRECT (Y/N)?")
        self.answer("ARE THESE CORRECT (Y/N)?", "y")
        if written:
            self.any_key("CREATING " + name)

    def finish(self, base):
        self.any_key("Set up of KVL.CFG and %s.BAT files is complete." % base)
        self.any_key("Thank you for choosing a Velmora door product!", "VELMORA")
        self.wait_for_exit()
        # The banner's key clears the screen: the terminal keeps neither the banner nor
        # what stood there before, only the note printed after the program's screen.
        rows = self.screen()
        shown = [r for r in rows if r.strip()]
        self.assertTrue(shown and shown[0].startswith("kvlsetup wrote in "), "\n".join(rows))
        for gone in ("shell text", "Velmora", "VELMORA", "Press any key"):
            self.assertFalse(any(gone in r for r in rows), "\n".join(rows))

    def test_wildcat1_writes_the_door5_example(self):
        self.run_bbs_part("1", ["My BBS", "Ann", "Lee", "d:\\wildcat", "y", "19200",
                                "d:\\bulletin", "bull12"],
                          [(12, "    PATH TO CALLINFO.BBS ===> D:\\WILDCAT\\CALLINFO.BBS"),
                           (14, "    LOCKED DTE ===> 19200")])
        self.run_batch_part(["y", "5", "c", "wildcat\\doors\\kvl", "c", "wildcat"], "DOOR5.BAT")
        self.finish("DOOR5")
        self.assertEqual(self.files(), {
            "KVL.CFG": b"1\r\nMy BBS\r\nAnn\r\nLee\r\nD:\\WILDCAT\\CALLINFO.BBS\r\n19200\r\n"
                       b"D:\\BULLETIN\\BULL12.SCR\r\nD:\\BULLETIN\\BULL12.BBS\r\n\r\n",
            "DOOR5.BAT": b"ECHO OFF\r\nC:\r\nCD\\WILDCAT\\DOORS\\KVL\r\nKVL KVL.CFG\r\nC:\r\n"
                         b"CD\\WILDCAT\r\nCAT\r\n",
        })

    def test_wildcat3_writes_live12_with_an_empty_last_line(self):
        self.run_bbs_part("2", ["the bbs", "Bo", "Ek", "c:\\wc3", "n", "c:\\bbs\\bull", "bull12"],
                          [(6, "    BBS NAME ===> the bbs"),
                           (12, "    PATH TO DOOR.SYS ===> C:\\WC3\\DOOR.SYS"),
                           (14, "    LOCKED DTE ===> NO")])
        self.run_batch_part(["n", "12", "c", "wc3\\kvl", "c", "wc3"], "LIVE12.BAT")
        self.finish("LIVE12")
        self.assertEqual(self.files(), {
            "KVL.CFG": b"2\r\nthe bbs\r\nBo\r\nEk\r\nC:\\WC3\\DOOR.SYS\r\nNO\r\n"
                       b"C:\\BBS\\BULL\\BULL12.SCR\r\nC:\\BBS\\BULL\\BULL12.BBS\r\n\r\n",
            "LIVE12.BAT": b"ECHO OFF\r\nC:\r\nCD\\WC3\\KVL\r\nKVL KVL.CFG\r\nC:\r\nCD\\WC3\r\n\r\n",
        })

    def test_other_bbs_with_a_typo_and_a_comma(self):
        self.any_key()
        self.answer("Enter Your Choice:", "4")  # beeps and draws the screen again
        self.answer("Enter Your Choice:", "3")
        # A comma outside quotes is refused; the answer is typed again in quotes.
        self.answer("BBS NAME", "Pine, Oak")
        self.wait_for("Redo from start")
        self.type('"Pine, Oak"')
        self.tmux("send-keys", "-t", "0", "Enter")
        self.answer("SYSOP'S FIRST NAME", "Cy")
        self.answer("SYSOP'S LAST NAME", "Dee")
        self.wait_for("(Ex: D:\\PCBOARD)")
        self.type("e:\\pcbx")
        self.tmux("send-keys", "-t", "0", "BSpace")
        self.tmux("send-keys", "-t", "0", "Enter")
        self.answer("LOCKED DTE (Y/N)", "N")
        self.answer("PATH TO BULLETINS", "e:\\gen")
        self.answer("NAME OF BULLETIN", "top")
        rows = self.wait_for("ARE THESE CORRECT (Y/N)?")
        self.assertEqual(rows[5].rstrip(), '    BBS NAME ===> Pine, Oak')
        self.assertEqual(rows[11].rstrip(), "    PATH TO DOOR.SYS ===> E:\\PCB\\DOOR.SYS")
        self.answer("ARE THESE CORRECT (Y/N)?", "y")
        self.any_key("CREATING KVL.CFG")
        self.run_batch_part(["Y", "7", "e:", "\\pcb\\kvl", "e", "pcb", "board /x"], "DOOR7.BAT")
        self.finish("DOOR7")
        self.assertEqual(self.files(), {
            "KVL.CFG": b"2\r\nPine, Oak\r\nCy\r\nDee\r\nE:\\PCB\\DOOR.SYS\r\nNO\r\n"
                       b"E:\\GEN\\TOP.SCR\r\nE:\\GEN\\TOP.BBS\r\n\r\n",
            "DOOR7.BAT": b"ECHO OFF\r\nE::\r\nCD\\\\PCB\\KVL\r\nKVL KVL.CFG\r\nE:\r\nCD\\PCB\r\n"
                         b"BOARD /X\r\n",
        })

    def test_batch_file_that_cannot_be_created_stops_and_keeps_kvl_cfg(self):
        self.run_bbs_part("1", ["b", "f", "l", "c:\\wc", "n", "c:\\b", "x"], [])
        self.run_batch_part(["y", "no/such", "c", "k", "c", "w"], "DOORno/such.BAT", written=False)
        rows = self.wait_for("Cannot write DOORno/such.BAT:", "Press any key to continue...")
        self.assertRegex(rows[13], r"^    Cannot write DOORno/such\.BAT: [a-z/ ]+ \(\d+\)$")
        self.tmux("send-keys", "-t", "0", "x")
        self.wait_for_exit()
        self.assertEqual(list(self.files()), ["KVL.CFG"])

    def test_the_door_takes_its_drop_file_and_bulletin_folder_from_the_written_kvl_cfg(self):
        """A remote call of the real door, started as the batch file would start it, finds
        the drop file and writes the bulletins in the Linux folders typed at set-up."""
        if not os.access(KVL, os.X_OK):
            self.fail("no kvl binary at %s" % KVL)
        drop, bulletins, door = (os.path.join(self.top, n) for n in ("Drop", "Bulletins", "door"))
        for folder in (drop, bulletins, door):
            os.mkdir(folder)
        self.run_bbs_part("2", ["Meeting BBS", "Ann", "Lee", drop, "n", bulletins, "scores"], [])
        self.run_batch_part(["y", "5", "c", "kvl", "c", "bbs"], "DOOR5.BAT")
        self.finish("DOOR5")
        self.tmux("kill-server")
        # A server that is still going away refuses a new session: the door gets its own.
        self.new_server(self.sock + "-door")

        # The sysop moves KVL.CFG beside the door; the BBS leaves DOOR.SYS for a caller on
        # COM1, which in the door's folder is a link to the caller's pseudo-terminal.
        shutil.move(os.path.join(self.dir, "KVL.CFG"), door)
        for name in ("KVL.TXT", "KVL.SCO"):
            shutil.copy(os.path.join(DATA, name), door)
        lines = [""] * 21
        lines[0], lines[1], lines[2], lines[9], lines[18], lines[19] = (
            "COM1:", "2400", "8", "Remote Caller", "30", "GR")
        with open(os.path.join(drop, "DOOR.SYS"), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        os.symlink(os.ttyname(slave), os.path.join(door, "COM1"))
        self.start(shlex.quote(os.path.abspath(KVL)) + " KVL.CFG", door)

        # The caller answers each prompt as it arrives, and takes the quickest way through a
        # game: quit at the first Hit/Stand prompt, no score listing afterwards.
        answers = [("Press [ENTER] to continue...", "\r"), ("Enter your selection ==> ", "1\r"),
                   ("]ow. ", "H\r"), ("]uit. ", "Q\r"),
                   ("Do you wish to see the scores (Y/N)? ", "N\r")]
        received, seen = b"", 0
        end = time.time() + 3 * DEADLINE
        while not os.path.exists(self.status):
            self.assertLess(time.time(), end, "the call never ended; caller saw:\n%r" % received)
            if select.select([master], [], [], 0.05)[0]:
                try:
                    received += os.read(master, 4096)
                except OSError:
                    break
            text = re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", received).decode("cp437")
            found = [(text.find(p, seen), p, keys) for p, keys in answers if text.find(p, seen) >= 0]
            if found:
                at, prompt, keys = min(found)
                seen = at + len(prompt)
                os.write(master, keys.encode())
        self.wait_for_exit()
        self.assertIn(b"Returning to \x1b[34;40m\xae\x1b[32;40mMeeting BBS", received)
        self.assertEqual(sorted(os.listdir(bulletins)), ["SCORES.BBS", "SCORES.SCR"])
        with open(os.path.join(bulletins, "SCORES.BBS"), "rb") as f:
            self.assertIn(b"Remote Caller", f.read())

    def test_ctrl_c_ctrl_backslash_and_esc_leave_at_any_question(self):
        """At three questions, half an answer typed or none: status 130, the terminal's
        settings as they were before, and no file in the folder."""
        steps = [("Press any key to continue...", " "), ("Enter Your Choice:", "1\r"),
                 ("BBS NAME", "My BBS\r"), ("SYSOP'S FIRST NAME", "Ann\r"),
                 ("SYSOP'S LAST NAME", "Lee\r"), ("PATH TO CALLINFO.BBS", "c:\\wc\r"),
                 ("LOCKED DTE (Y/N)", "n\r"), ("PATH TO BULLETINS", "c:\\b\r"),
                 ("NAME OF BULLETIN", "x\r"), ("ARE THESE CORRECT (Y/N)?", None)]
        cases = [("Enter Your Choice:", "", "C-c"), ("SYSOP'S LAST NAME", "Le", "Escape"),
                 ("ARE THESE CORRECT (Y/N)?", "", "C-c"), ("Enter Your Choice:", "", "Escape"),
                 ("SYSOP'S LAST NAME", "", "C-c"), ("ARE THESE CORRECT (Y/N)?", "y", "Escape"),
                 ("LOCKED DTE (Y/N)", "", "C-\\")]
        self.tmux("kill-server")
        before, after = (os.path.join(self.top, n) for n in ("stty-before", "stty-after"))
        for n, (question, typed, key) in enumerate(cases):
            with self.subTest(question=question, key=key):
                self.new_server("%s-q%d" % (self.sock, n))
                self.start("stty -g > %s; %s; s=$?; stty -g > %s; (exit $s)" % (
                    before, shlex.quote(os.path.abspath(KVLSETUP)), after), self.dir)
                for label, keys in steps:
                    self.wait_for(label)
                    if label == question:
                        break
                    self.type(keys.replace("\r", ""))
                    if keys.endswith("\r"):
                        self.tmux("send-keys", "-t", "0", "Enter")
                self.type(typed)
                self.tmux("send-keys", "-t", "0", key)
                self.wait_for_exit("130")
                with open(before) as b, open(after) as a:
                    self.assertEqual(a.read(), b.read())
                self.wait_for("kvlsetup: left before the end; nothing is written.")
                self.assertEqual(self.files(), {})
                self.tmux("kill-server")


    def test_closing_note_names_the_files_a_linux_bbs_uses(self):
        self.run_bbs_part("3", ["Linux BBS", "Ann", "Lee", "/sbbs/node{node}", "n", "/sbbs/text",
                                "kvl"], [])
        self.run_batch_part(["y", "9", "c", "kvl", "c", "sbbs", "sbbs"], "DOOR9.BAT")
        self.finish("DOOR9")
        pane = self.tmux("capture-pane", "-p", "-J", "-t", "0")
        self.assertIn("kvlsetup wrote in %s:" % os.path.realpath(self.dir), pane)
        self.assertIn("cd %s && kvl KVL.CFG -n NODE" % os.path.realpath(self.dir), pane)
        self.assertIn("Line 5, /SBBS/NODE{NODE}\\DOOR.SYS, is read as a DOS path", pane)
        self.assertIn("DOOR9.BAT  for a BBS on DOS; a BBS on Linux does not run it.", pane)
        self.assertEqual(sorted(self.files()), ["DOOR9.BAT", "KVL.CFG"])


if __name__ == "__main__":
    kvltest.main()
