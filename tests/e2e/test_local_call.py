"""A whole local call of the real door in tmux, played as the sysop plays it at the console."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

KVL = os.path.abspath(os.environ.get("KVL_BIN", "build/kvl"))
DATA = os.path.abspath(os.environ.get("KVL_DATA", "data"))

PRESS = "Press [ENTER] to continue..."
MORE = "More: (Enter) or (C)ontinue, or (N)onstop?"
MENU = "Enter your selection ==>"
ACE = "]igh or [L]ow."
TURN = "]tand or [Q]uit."
SEE_SCORES = "Do you wish to see the scores (Y/N)?"
QUIT = "Do you really want to quit <Y/N>?"
GAME_OVER = ("You have completed playing the game!", "You are bankrupt!")


class Tmux:
    """A tmux server of our own, so tests never meet another's sessions."""

    def __init__(self, tag):
        self.sock = "kvl-%s-%d-%d" % (tag, os.getpid(), int(time.time() * 1000) % 100000)

    def run(self, *args):
        env = dict(os.environ, TERM="xterm-256color")
        return subprocess.run(["tmux", "-L", self.sock, *args], check=True, env=env,
                              capture_output=True, text=True).stdout

    def close(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True)
        # tmux leaves the socket file behind after kill-server.
        socket = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid(),
                              self.sock)
        if os.path.exists(socket):
            os.remove(socket)


class Door:
    """One door process in an 80 x 25 tmux session, its folder as working directory."""

    def __init__(self, tmux, name, folder, argument="LOCAL"):
        self.t, self.name = tmux, name
        self.meta = tempfile.mkdtemp(prefix="kvl-meta-")
        inner = os.path.join(self.meta, "door.sh")
        with open(inner, "w") as f:
            f.write('#!/bin/sh\necho $$ > "%s/pid"\nexec "%s" %s\n' % (self.meta, KVL, argument))
        os.chmod(inner, 0o755)
        self.t.run("new-session", "-d", "-s", name, "-x", "80", "-y", "25", "-c", folder,
                   "sh -c '%s; echo EXIT=$? > %s/status; sleep 600'" % (inner, self.meta))
        self.answered = None  # the screen we last answered

    def state(self):
        rows = self.t.run("capture-pane", "-p", "-t", self.name).split("\n")
        rows = (rows + [""] * 25)[:25]
        x, y = self.t.run("display", "-p", "-t", self.name, "#{cursor_x} #{cursor_y}").split()
        return tuple(rows[:23]), int(x), int(y), rows  # the status rows tick: not compared

    def wait_prompt(self, *prompts, deadline=30):
        """Waits for a screen that changed since the last answer, has settled, and holds one
        of the prompts on the cursor's row; returns the prompt and the 25 rows."""
        end = time.time() + deadline
        before = None
        while time.time() < end:
            st = self.state()
            key = st[:3]
            if key == before and key != self.answered:
                row = st[3][st[2]] if st[2] < 25 else ""
                for p in prompts:
                    if p in row:
                        self.answered = key
                        return p, st[3]
            before = key
            time.sleep(0.1)
        raise AssertionError("never saw %r; screen:\n%s" % (prompts, "\n".join(self.state()[3])))

    def keys(self, *keys):
        self.t.run("send-keys", "-t", self.name, *keys)

    def pid(self, deadline=10):
        end = time.time() + deadline
        path = os.path.join(self.meta, "pid")
        while time.time() < end:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.05)
        raise AssertionError("the door never started")

    def exit_status(self, deadline=30):
        end = time.time() + deadline
        path = os.path.join(self.meta, "status")
        while time.time() < end:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    return text
            time.sleep(0.1)
        raise AssertionError("the door never ended; screen:\n%s" % "\n".join(self.state()[3]))

    def close(self):
        subprocess.run(["tmux", "-L", self.t.sock, "kill-session", "-t", self.name],
                       capture_output=True)
        shutil.rmtree(self.meta, ignore_errors=True)


def door_folder(prefix, score_file=None):
    folder = tempfile.mkdtemp(prefix=prefix)
    shutil.copy(os.path.join(DATA, "KVL.TXT"), folder)
    if score_file is None:
        shutil.copy(os.path.join(DATA, "KVL.SCO"), folder)
    else:
        with open(os.path.join(folder, "KVL.SCO"), "wb") as f:
            f.write(score_file)
    return folder


def start_call(door):
    """Credits, title and the greeting if one comes, up to the menu."""
    door.wait_prompt(PRESS)
    door.keys("Enter")
    door.wait_prompt(PRESS)
    door.keys("Enter")
    p, _ = door.wait_prompt(PRESS, MENU)
    if p == PRESS:
        door.keys("Enter")
        door.wait_prompt(MENU)


def play_game(door, quit_at_once=False):
    """Chooses 1 at the menu and plays to the end screen, whose pause is left standing."""
    door.keys("1", "Enter")
    while True:
        p, rows = door.wait_prompt(ACE, TURN, PRESS, deadline=60)
        text = "\n".join(rows)
        if p == ACE:
            door.keys("L", "Enter")
        elif p == TURN:
            door.keys("Q" if quit_at_once else "S", "Enter")
        elif any(g in text for g in GAME_OVER):
            return rows
        else:
            door.keys("Enter")


def today():
    return time.strftime("%m-%d-%Y")


class LocalCall(unittest.TestCase):
    def setUp(self):
        self.tmux = Tmux("call")
        self.doors = []

    def tearDown(self):
        for d in self.doors:
            d.close()
        self.tmux.close()

    def door(self, folder):
        d = Door(self.tmux, "door%d" % len(self.doors), folder)
        self.doors.append(d)
        return d

    def test_whole_call_from_the_credits_to_the_bbs(self):
        folder = door_folder("kvl-call-")
        self.addCleanup(shutil.rmtree, folder, True)
        started = today()
        d = self.door(folder)

        _, rows = d.wait_prompt(PRESS)
        text = "\n".join(rows)
        self.assertIn("Velmora and Your Computer Presents...", text)
        self.assertEqual(rows[2].rstrip(), " " * 32 + "█" + " " * 13 + "█")
        self.assertEqual(rows[13].rstrip(), " " * 33 + "▀" * 13)
        d.keys("Enter")

        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[6].strip(), "KORVALO")
        self.assertEqual(rows[8].strip(), "Version 2.0")
        self.assertEqual(rows[10].strip(), "A door game for Wildcat Version 3.0 & Other BBS'")
        d.keys("Enter")

        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[10].strip(), "Your account balance is $5,000")
        d.keys("Enter")

        _, rows = d.wait_prompt(MENU)
        self.assertEqual(rows[7].strip(), "╔" + "═" * 32 + "╗")
        self.assertEqual(rows[8].strip(), "║ 1.  Play Korvalo               ║")
        self.assertEqual(rows[11].strip(), "║ 4.  Return to BBS              ║")

        d.keys("3", "Enter")
        pages = []
        while True:
            p, rows = d.wait_prompt(MORE, PRESS)
            pages.append("\n".join(rows))
            d.keys("Enter")
            if p == PRESS:
                break
        self.assertIn("HOW TO PLAY KORVALO", pages[0])
        # The last pause, at row 22, lies over no line of the instructions.
        self.assertEqual(pages[-1].split("\n")[21].rstrip(), PRESS, pages[-1])
        self.assertGreaterEqual(len(pages), 3)
        self.assertIn("THE MONTHLY RESET", "\n".join(pages))

        d.wait_prompt(MENU)
        d.keys("2", "Enter")
        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[0].strip(), "Korvalo Scores")
        self.assertEqual(rows[2].strip(), "with $0")
        self.assertRegex(rows[6], r"^ {9}SysOp {20}\$5,000 {14}\d\d-\d\d-\d{4}$")
        d.keys("Enter")

        d.wait_prompt(MENU)
        end_screen = play_game(d)
        self.assertTrue(any(g in "\n".join(end_screen) for g in GAME_OVER))
        d.keys("Enter")

        d.wait_prompt(SEE_SCORES)
        d.keys("Y", "Enter")
        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[0].strip(), "Korvalo Scores")
        m = re.match(r"^ {9}SysOp +\$(-?[\d,]+) +(\d\d-\d\d-\d{4})$", rows[6])
        self.assertIsNotNone(m, rows[6])
        balance = int(m.group(1).replace(",", ""))
        d.keys("Enter")

        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[11].rstrip(), " " * 14 + "Returning to «Your Computer» ...")
        d.keys("Enter")
        self.assertEqual(d.exit_status(), "EXIT=0")

        with open(os.path.join(folder, "KVL.SCO"), "rb") as f:
            saved = f.read()
        self.assertIn(saved, [b'"",0\r\n"SysOp",%d,"%s"\r\n' % (balance, day.encode())
                              for day in {started, today()}])
        self.assertEqual(m.group(2), saved.decode()[-13:-3])
        self.assertEqual(sorted(os.listdir(folder)), ["KVL.SCO", "KVL.SCO.LCK", "KVL.TXT"])

    def test_quitting_from_the_menu_leaves_the_score_file_byte_for_byte(self):
        # Bare LF line ends and a trailing blank line: any rewrite would show.
        original = b'"Ann",12\n"SysOp",7000,"%s"\n\n' % today().encode()
        folder = door_folder("kvl-quit-", original)
        self.addCleanup(shutil.rmtree, folder, True)
        d = self.door(folder)
        start_call(d)
        d.keys("4", "Enter")
        d.wait_prompt(QUIT)
        d.keys("y", "Enter")
        self.assertEqual(d.exit_status(), "EXIT=0")
        with open(os.path.join(folder, "KVL.SCO"), "rb") as f:
            self.assertEqual(f.read(), original)
        self.assertEqual(sorted(os.listdir(folder)), ["KVL.SCO", "KVL.TXT"])


if __name__ == "__main__":
    unittest.main()
