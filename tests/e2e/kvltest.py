"""Helpers for end-to-end tests of the real binaries: a door folder, a caller's line, tmux.

Every wait has a generous deadline and fails with what was seen, so a slow machine
makes a test slower, never flaky.
"""
import atexit
import os
import random
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

KVL = os.path.abspath(os.environ.get("KVL_BIN", "build/kvl"))
KVLSETUP = os.path.abspath(os.environ.get("KVLSETUP_BIN", "build/kvlsetup"))
DATA = os.environ.get("KVL_DATA", "data")

DEADLINE = 30  # seconds; a check that something happens, never a timing
# The long loops (kills in a save, games per node) run in full for `make reliability`;
# `make test` runs them smaller, still large enough to catch a torn or lost save.
FULL_SIZE = os.environ.get("KVL_FULL_SIZE") == "1"
TERM = "xterm-256color"

_ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def strip_ansi(data):
    """The bytes without ANSI escape sequences, as latin-1 text (CP437 bytes kept whole)."""
    return _ANSI.sub(b"", data).decode("latin-1")


# What ctest counts as skipped (the tests' SKIP_RETURN_CODE).
SKIPPED = 77
_test_program = unittest.main


def main(**options):
    """unittest.main (with its options) for these scripts: a run that skipped a case (a client or a permission
    it needs is missing) exits SKIPPED, so a case that could not run is never counted as
    passed; a run that ran nothing fails."""
    result = _test_program(exit=False, **options).result
    if not result.wasSuccessful() or result.testsRun == 0:
        sys.exit(1)
    for case, why in result.skipped:
        print("skipped %s: %s" % (case.id(), why), file=sys.stderr)
    sys.exit(SKIPPED if result.skipped else 0)


# A script that ends with unittest.main() ends as main() does.
unittest.main = main


_for_any_user = None


def for_any_user(path):
    """A copy of the program or script at `path` that a user a test drops to can run: the
    clone may lie in a folder only its owner can enter (as /root is)."""
    global _for_any_user
    if _for_any_user is None:
        _for_any_user = tempfile.mkdtemp(prefix="kvl-any-user-")
        os.chmod(_for_any_user, 0o755)
        atexit.register(shutil.rmtree, _for_any_user, True)
    copy = os.path.join(_for_any_user, os.path.basename(path))
    if not os.path.exists(copy):
        shutil.copy(path, copy)
        os.chmod(copy, 0o755)
    return copy


def wait_until(predicate, deadline=DEADLINE, step=0.05):
    """Polls predicate until it gives a true value, which is returned; None at the deadline."""
    end = time.monotonic() + deadline
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


class DoorFolder:
    """A temporary door folder holding KVL.TXT and KVL.SCO from $KVL_DATA."""

    def __init__(self, prefix="kvl-e2e-"):
        self.path = tempfile.mkdtemp(prefix=prefix)
        for name in ("KVL.TXT", "KVL.SCO"):
            shutil.copy(os.path.join(DATA, name), self.path)

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        with open(self.file(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.file(name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.file(name))

    def link(self, name, target):
        os.symlink(target, self.file(name))

    def write_config(self, kind="2", bbs="Main Board", first="Sam", last="Sysop",
                     drop="DOOR.SYS", locked="NO", color_bulletin="", plain_bulletin=""):
        """KVL.CFG as the set-up program writes it."""
        lines = [kind, bbs, first, last, drop, locked, color_bulletin, plain_bulletin, ""]
        self.write("KVL.CFG", "".join(line + "\r\n" for line in lines))

    def write_door_sys(self, port="COM1:", baud="2400", data_bits="8", name="Jane Caller",
                       minutes="45", graphics="GR", screen_length="24", file_name="DOOR.SYS"):
        """A DOOR.SYS with the lines the door reads; the others hold plausible values."""
        lines = [""] * 22
        lines[1:5] = [port, baud, data_bits, "1"]
        lines[5:10] = ["Y", "Y", "Y", "Y", "Y"]
        lines[10:13] = [name, "Springfield", "555-0100"]
        lines[19:22] = [minutes, graphics, screen_length]
        self.write(file_name, "".join(line + "\r\n" for line in lines[1:]))

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class CallerLine:
    """A pseudo-terminal pair: the door opens the slave as its serial port, the test
    is the caller on the master side. Hanging up is closing the master."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.slave_path = os.ttyname(self.slave)
        self.received = b""  # every byte the caller got
        self.seen = 0  # how much of `received` wait_for has already matched

    def _pump(self, timeout):
        if self.master < 0:
            return False
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # EIO: no one holds the slave open any longer
            return False
        if not chunk:
            return False
        self.received += chunk
        return True

    def text(self, start=0):
        return strip_ansi(self.received[start:])

    def wait_for(self, pattern, deadline=DEADLINE):
        """Reads until `pattern` (a text or a compiled regular expression) appears in the
        text after the last match, with escape sequences taken out; returns the match."""
        end = time.monotonic() + deadline
        while True:
            found = self.find(pattern, self.seen)
            if found:
                self.seen = found[1]
                return found[0]
            left = end - time.monotonic()
            if left <= 0 or not self._pump(min(left, 0.2)):
                found = self.find(pattern, self.seen)
                if found:
                    self.seen = found[1]
                    return found[0]
                raise AssertionError("the caller never received %r; the last text:\n%s"
                                     % (pattern, self.text(max(0, len(self.received) - 1500))))

    def find(self, pattern, start):
        """(match, end offset in bytes) of `pattern` in the text from byte `start`."""
        text = self.received[start:]
        plain = strip_ansi(text)
        if isinstance(pattern, str):
            i = plain.find(pattern)
            if i < 0:
                return None
            return pattern, start + _byte_offset(text, i + len(pattern))
        m = pattern.search(plain)
        if not m:
            return None
        return m, start + _byte_offset(text, m.end())

    def drain(self, quiet=0.3, deadline=DEADLINE):
        """Reads until the door has sent nothing for `quiet` seconds."""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            before = len(self.received)
            if not self._pump(quiet) or len(self.received) == before:
                return

    def type(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        os.write(self.master, data)

    def hang_up(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

    def close(self):
        self.hang_up()
        if self.slave >= 0:
            os.close(self.slave)
            self.slave = -1


def _byte_offset(data, plain_index):
    """The offset in `data` just after its first `plain_index` characters of plain text."""
    count = 0
    pos = 0
    while pos < len(data) and count < plain_index:
        m = _ANSI.match(data, pos)
        if m:
            pos = m.end()
            continue
        pos += 1
        count += 1
    # Escapes that follow the last character belong to what comes next.
    return pos


class Tmux:
    """A tmux server of its own (a unique -L socket, no user configuration) with one
    window, 80 x 25 unless told otherwise."""

    _count = 0

    def __init__(self, prefix="kvl"):
        Tmux._count += 1
        self.socket = "%s-%d-%d" % (prefix, os.getpid(), Tmux._count)
        self.env = dict(os.environ, TERM=TERM)
        self.env.pop("TMUX", None)

    def run(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=check, env=self.env,
                              capture_output=True, text=True).stdout

    def start(self, command, cwd, width=80, height=25, name="0"):
        """A session `name` running `command`; the first one is the default target."""
        self.run("-f", "/dev/null", "new-session", "-d", "-s", name, "-x", str(width),
                 "-y", str(height), "-c", cwd, command)

    def send_keys(self, *keys, target="0"):
        """tmux key names ("F7", "Enter") or, with "-l" first, literal text."""
        self.run("send-keys", "-t", target, *keys)

    def screen(self, target="0"):
        """The pane's rows as text."""
        return self.run("capture-pane", "-p", "-t", target, check=False).split("\n")

    def cursor(self, target="0"):
        """The cursor's column and row, from 0."""
        x, y = self.run("display", "-p", "-t", target, "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def wait_for(self, text, deadline=DEADLINE):
        """Waits until `text` shows on the pane; returns the rows."""
        def shown():
            rows = self.screen()
            return rows if any(text in row for row in rows) else None
        rows = wait_until(shown, deadline)
        if rows is None:
            raise AssertionError("the screen never showed %r; it shows:\n%s"
                                 % (text, "\n".join(self.screen())))
        return rows

    def kill(self):
        self.run("kill-server", check=False)
        # tmux leaves the socket file behind after kill-server.
        path = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid(),
                            self.socket)
        if os.path.exists(path):
            os.remove(path)


def door_command(argument, status_file="status", linger=60, binary=None):
    """A shell command for a tmux pane: runs the door in the pane's folder, writes
    "EXIT=<status>" whole (by rename) to `status_file`, then keeps the pane alive for
    `linger` seconds so its last screen can still be read."""
    script = "%s %s; echo EXIT=$? > %s.new; mv %s.new %s; sleep %d" % (
        shlex.quote(binary or KVL), argument, *[shlex.quote(status_file)] * 3, linger)
    return "sh -c %s" % shlex.quote(script)


def wait_for_status(folder, name="status", deadline=DEADLINE):
    """The exit status the door command wrote, or None if it did not end in time."""
    def read():
        return folder.read(name).decode().strip() if folder.exists(name) else None
    text = wait_until(read, deadline)
    return None if text is None else int(text.split("=", 1)[1])


# The door at the local console, played as the sysop plays it.
PRESS = "Press [ENTER] to continue..."
MORE = "More: (Enter) or (C)ontinue, or (N)onstop?"
MENU = "Enter your selection ==>"
ACE = "]igh or [L]ow."
TURN = "]tand or [Q]uit."
SEE_SCORES = "Do you wish to see the scores (Y/N)?"
QUIT = "Do you really want to quit <Y/N>?"
GAME_OVER = ("You have completed playing the game!", "You are bankrupt!")


class ConsoleDoor:
    """One door process in an 80 x 25 session `name` of `tmux`, `folder` its working
    directory; it writes its process id and, at the end, "EXIT=<status>" beside it."""

    def __init__(self, tmux, name, folder, argument="LOCAL"):
        self.t, self.name = tmux, name
        self.meta = tempfile.mkdtemp(prefix="kvl-meta-")
        inner = os.path.join(self.meta, "door.sh")
        with open(inner, "w") as f:
            f.write('#!/bin/sh\necho $$ > "%s/pid"\nexec "%s" %s\n' % (self.meta, KVL, argument))
        os.chmod(inner, 0o755)
        self.t.start("sh -c '%s; echo EXIT=$? > %s/status; sleep 600'" % (inner, self.meta),
                     folder, name=name)
        self.answered = None  # the screen we last answered

    def state(self):
        rows = (self.t.screen(self.name) + [""] * 25)[:25]
        x, y = self.t.cursor(self.name)
        return tuple(rows[:23]), x, y, rows  # the status rows tick: not compared

    def wait_prompt(self, *prompts, deadline=DEADLINE):
        """Waits for a screen that changed since the last answer, has settled, and holds one
        of the prompts on the cursor's row; returns the prompt and the 25 rows."""
        seen = {"before": None}

        def settled():
            st = self.state()
            key = st[:3]
            stable, seen["before"] = key == seen["before"], key
            if stable and key != self.answered:
                row = st[3][st[2]] if st[2] < 25 else ""
                for p in prompts:
                    if p in row:
                        self.answered = key
                        return p, st[3]
            return None
        found = wait_until(settled, deadline, step=0.1)
        if found is None:
            raise AssertionError("never saw %r; screen:\n%s" % (prompts, "\n".join(self.state()[3])))
        return found

    def keys(self, *keys):
        self.t.send_keys(*keys, target=self.name)

    def _written(self, name, deadline):
        path = os.path.join(self.meta, name)

        def text():
            if os.path.exists(path):
                with open(path) as f:
                    return f.read().strip() or None
            return None
        return wait_until(text, deadline)

    def pid(self, deadline=DEADLINE):
        text = self._written("pid", deadline)
        if text is None:
            raise AssertionError("the door never started")
        return int(text)

    def exit_status(self, deadline=DEADLINE):
        text = self._written("status", deadline)
        if text is None:
            raise AssertionError("the door never ended; screen:\n%s" % "\n".join(self.state()[3]))
        return text

    def close(self):
        self.t.run("kill-session", "-t", self.name, check=False)
        shutil.rmtree(self.meta, ignore_errors=True)


def door_folder(prefix, score_file=None):
    """A temporary door folder with the instructions and `score_file` (the empty one if
    None) as KVL.SCO; its path."""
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


def report_dir():
    """Where `make reliability` gathers the figures of a run."""
    return os.environ.get("KVL_REPORT_DIR") or os.path.join(os.path.dirname(KVL), "reliability")


def save_figures(name, figures):
    """Merges `figures` into the JSON file `name` of the report folder, written whole."""
    import json
    os.makedirs(report_dir(), exist_ok=True)
    path = os.path.join(report_dir(), name)
    try:
        with open(path) as f:
            old = json.load(f)
    except (OSError, ValueError):
        old = {}
    old.update(figures)
    with open(path + ".new", "w") as f:
        json.dump(old, f, indent=2, sort_keys=True)
    os.replace(path + ".new", path)


def resident_kb(pid):
    """(resident, peak resident) of a live process in KB; None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])
    except (OSError, KeyError, ValueError):
        return None


# The process of kvlhost's that forks its calls, by its name.
SPAWNER = "kvlhost-spawner"


def children(pid, spawner=False):
    """The pids of a process's children; of a host's, its calls (and, with `spawner`,
    the process that forks them)."""
    out = []
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % p) as f:
                comm, rest = f.read().split("(", 1)[1].rsplit(")", 1)
            if int(rest.split()[1]) == pid and (spawner or comm != SPAWNER):
                out.append(int(p))
        except (OSError, IndexError, ValueError):
            pass
    return out


def pss_kb(pid):
    """A live process's proportional set size in KB (pages a fork shares count once in
    all); 0 once it is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def family_pss_kb(pid):
    """The proportional sizes of a process and all its descendants together, in KB (one
    look at the process table, so that the sizes summed are of one moment)."""
    parents = {}
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % p) as f:
                parents.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(p))
        except (OSError, IndexError, ValueError):
            pass
    family, todo = [], [pid]
    while todo:
        p = todo.pop()
        family.append(p)
        todo += parents.get(p, [])
    return sum(pss_kb(p) for p in family)


# A node of a BBS whose caller plays whole games: the many-node and option tests.
NODE_BBS = "Node Board"
CALL_DEADLINE = 60  # seconds for one call; a guard, never a timing
# A caller thinks before each answer: the deals, seeded by the time of day, then differ
# between rounds and nodes, as they would on a real board.
THINK = (0.02, 0.35)

RECORD = re.compile(rb'"([^"]*)",(-?\d+),"(\d\d-\d\d-\d{4})"\r\n')

AFTER_GAME = "Do you wish to see the scores (Y/N)? "  # the question after the save
# Every prompt the caller meets and the answer; the game's own lines are read as they come.
NODE_ANSWERS = {
    "Press [ENTER] to continue...": "\r",
    "More: (Enter) or (C)ontinue, or (N)onstop? ": "\r",
    "Enter your selection ==> ": "1\r",
    "[H]it, [S]tand or [Q]uit. ": "S\r",
    "[H]igh or [L]ow. ": "H\r",
    "Do you wish to see the scores (Y/N)? ": "N\r",
}
NODE_EVENTS = re.compile("|".join(
    ["(?P<prompt>%s)" % "|".join(re.escape(p) for p in NODE_ANSWERS),
     r"Account: \$(?P<account>-?[\d,]+)\r",
     r"Value for this round: \$(?P<value>[\d,]+)\r",
     r"You just won \$(?P<won>[\d,]+)!",
     r"You just lost \$(?P<lost>[\d,]+)!",
     r"(?P<tied>You TIED!)",
     r"(?P<joker_me>You got the Joker!)",
     r"(?P<joker_pc>The computer got the Joker!)",
     r"(?P<end>You have completed playing the game!|You are bankrupt!)",
     r"(?P<closing>Closing Door and Returning to BBS \.\.\.\.)"]))


def money(text):
    return int(text.replace(",", ""))


class Node:
    """One node: its configuration and drop file, its COMn link, its caller's line. With
    `door32` the line is handed over instead as a handle in NODEn/DOOR32.SYS (comm type 1),
    so any number of nodes can run."""

    def __init__(self, folder, n, barrier, balance=None, door32=False):
        self.folder, self.n, self.barrier = folder, n, barrier
        self.name = "Caller Of Node %d" % n
        self.balance = balance  # the account this month before the test; None: a new one
        self.line = CallerLine()
        tty.setraw(self.line.slave)  # between calls no line discipline echoes the caller
        drop = "NODE%d/DOOR32.SYS" % n if door32 else "DOOR%d.SYS" % n
        config = "NODE%d/KVL.CFG" % n if door32 else "NODE%d.CFG" % n
        lines = ["2", NODE_BBS, "Sam", "Sysop", drop, "NO", "BULLETIN/KVLC.BBS",
                 "BULLETIN/KVLP.BBS", ""]
        self.pass_fds = ()
        if door32:
            os.mkdir(folder.file("NODE%d" % n))
            folder.write(drop, "".join(line + "\r\n" for line in [
                "1", str(self.line.slave), "38400", NODE_BBS, str(n), self.name, self.name,
                "50", "60", "1", str(n)]))
            self.pass_fds = (self.line.slave,)
        else:
            folder.link("COM%d" % n, self.line.slave_path)
            folder.write_door_sys(port="COM%d:" % n, name=self.name, minutes="60",
                                  file_name=drop)
        folder.write(config, "".join(line + "\r\n" for line in lines))
        self.games = []  # per game: first balance shown, final balance, rounds
        self.save_seconds = []  # per game: the last Enter to the question after the save
        self.statuses = []
        self.error = None
        self.rng = random.Random(n)
        self.command = [KVL, config]

    def play(self, games):
        try:
            for _ in range(games):
                self.games.append(self.call())
        except BaseException as e:  # reported by the test; the others must not wait for us
            self.error = e
            self.barrier.abort()

    def call(self):
        """One call, one game: start the door, answer it to its closing line, and read the
        balance off the screens as it goes."""
        self.line.seen = len(self.line.received)
        with open(self.folder.file("node%d.out" % self.n), "ab") as out:
            proc = subprocess.Popen(self.command, cwd=self.folder.path,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                    pass_fds=self.pass_fds)
        try:
            first = balance = value = saving = None
            rounds = 0
            while True:
                m = self.line.wait_for(NODE_EVENTS, deadline=CALL_DEADLINE)
                kind = m.lastgroup
                if kind == "prompt":
                    if saving is not None and m.group(0) == AFTER_GAME:
                        self.save_seconds.append(time.monotonic() - saving)
                        saving = None
                    time.sleep(self.rng.uniform(*THINK))
                    self.line.type(NODE_ANSWERS[m.group(0)])
                elif kind == "account":
                    shown = money(m.group("account"))
                    if first is None:
                        first = balance = shown
                    if shown != balance:
                        raise AssertionError("node %d: round %d shows $%d, the rounds before "
                                             "make $%d" % (self.n, rounds + 1, shown, balance))
                    rounds += 1
                elif kind == "value":
                    value = money(m.group("value"))
                elif kind == "won":
                    balance += money(m.group("won"))
                elif kind == "lost":
                    balance -= money(m.group("lost"))
                elif kind == "joker_me":
                    balance -= 2 * value
                elif kind == "joker_pc":
                    balance += 2 * value
                elif kind == "end":
                    # The pause before the save: every node saves at the same moment.
                    self.barrier.wait(timeout=CALL_DEADLINE)
                    self.line.wait_for("Press [ENTER] to continue...", deadline=CALL_DEADLINE)
                    self.line.type("\r")
                    saving = time.monotonic()
                elif kind == "closing":
                    break
            self.statuses.append(proc.wait(timeout=CALL_DEADLINE))
            return {"first": first, "final": balance, "rounds": rounds}
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def play_nodes(nodes, games):
    """Every node plays `games` calls at once, each in a thread; the first node's error
    is raised when all have ended."""
    threads = [threading.Thread(target=node.play, args=(games,)) for node in nodes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for node in nodes:
        if node.error:
            raise AssertionError("node %d: %s" % (node.n, node.error)) from node.error


def start_nginx(test, tls, port, nginx="/usr/sbin/nginx"):
    """nginx on `tls`/nginx.conf, whose error log is `tls`/nginx-error.log, stopped when the
    test ends; returns once it answers on 127.0.0.1:`port`."""
    import socket
    proc = subprocess.Popen([nginx, "-p", tls, "-c", os.path.join(tls, "nginx.conf")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    test.addCleanup(proc.wait)
    test.addCleanup(proc.terminate)

    def up():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            return proc.poll() is not None
    test.assertTrue(wait_until(up))
    with open(os.path.join(tls, "nginx-error.log")) as f:
        test.assertIsNone(proc.poll(), f.read())
    return proc
