"""A DOOR32.SYS telnet call on a TCP connection of 127.0.0.1: from the caller's key to the
next screen fully received, for every screen of a game, beside bench/socket_floor.c
answering the same keys with the same bytes, each screen in one send(). The caller's
socket keeps Nagle's algorithm and delayed acknowledgements, as real clients have them.
The caller does the same work between screens on both sides (one loop, `turn`): a caller
that paused longer before one of them would let that side's CPU sleep deeper and wake
later, which is the machine's cost, not the program's."""
import os
import re
import socket
import subprocess
import sys
import termios
import time

import kvlbench as kb

GAMES = int(os.environ.get("SOCKET_GAMES", "24"))
ACE = b"]igh or [L]ow. "
TURN = b"]tand or [Q]uit. "
SEE_SCORES = b"Do you wish to see the scores (Y/N)? "
# The last piece of each of those prompts as the door sends it, and the colours after it.
PROMPT_END = re.compile(rb"(\]ow\. |\]uit\. |\] to continue\.\.\.|\(Y/N\)\? )(\x1b\[[0-9;]*m)*$")


class Connection:
    """A caller connected to a BBS's listener: `bbs` is the accepted socket handed on."""

    def __init__(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.caller = socket.create_connection(listener.getsockname())
        self.bbs, _ = listener.accept()
        listener.close()
        self.wire = bytearray()  # as it came, telnet and all

    def data(self, start=0):
        """The caller's text from wire offset `start`: IAC IAC as 255, CR NUL as CR."""
        return bytes(self.wire[start:]).replace(b"\xff\xff", b"\xff").replace(b"\r\x00", b"\r")

    def read_until(self, test, deadline=kb.DEADLINE):
        end = time.monotonic() + deadline
        self.caller.settimeout(2)
        while not test():
            if time.monotonic() > end or len(self.wire) > 4000000:
                raise RuntimeError("the caller waited in vain; last:\n%r" % bytes(self.wire[-600:]))
            try:
                chunk = self.caller.recv(65536)
            except socket.timeout:
                raise RuntimeError("the caller waited in vain; last:\n%r" % bytes(self.wire[-300:]))
            if not chunk:
                raise RuntimeError("the connection ended; last:\n%r" % bytes(self.wire[-600:]))
            self.wire += chunk

    def close(self):
        self.caller.close()
        self.bbs.close()


NEXT_KEY = {ACE: b"H\r", TURN: b"S\r", kb.PRESS: b"\r"}


def prompt_after(conn, mark, prompts):
    """The first of `prompts` in the text after wire offset `mark`, or None."""
    text = kb.strip_ansi(conn.data(mark))
    found = [(text.find(p), p) for p in prompts if p in text]
    return min(found)[1] if found else None


class QuietConsole:
    """The sysop's terminal, 80 x 25, read by a process of its own: a thread of this one
    would wake as the door draws and hold up the caller's side being timed."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        termios.tcsetwinsize(self.slave, (25, 80))
        self.drain = subprocess.Popen(["cat"], stdin=self.master, stdout=subprocess.DEVNULL)

    def close(self):
        os.close(self.slave)
        self.drain.kill()
        self.drain.wait()
        os.close(self.master)


def pin(pid):
    """As the echo benchmark: the caller on the last CPU, the program answering on the one
    before, so door and floor meet the same machine; returns the caller's CPUs."""
    mine = os.sched_getaffinity(0)
    cpus = sorted(mine)
    if len(cpus) >= 2:
        os.sched_setaffinity(pid, {cpus[-2]})
        os.sched_setaffinity(0, {cpus[-1]})
    return mine


def turn(conn, key):
    """The caller's side of one screen: the key, then the screen up to its prompt's end.
    Returns the seconds taken, the prompt and where the screen starts on the wire."""
    mark = len(conn.wire)
    start = time.perf_counter()
    conn.caller.sendall(key)
    # A test as cheap as a byte count: the screen ends with a prompt's last piece.
    conn.read_until(lambda: PROMPT_END.search(conn.wire, max(mark, len(conn.wire) - 48)))
    took = time.perf_counter() - start
    got = prompt_after(conn, mark, (ACE, TURN, kb.PRESS, SEE_SCORES))
    if got is None:
        raise RuntimeError("a screen ended on no prompt:\n%r" % bytes(conn.wire[mark:]))
    return took, got, mark


def door_game(samples, screens):
    """One call through a whole game; appends the seconds of each screen after a key in
    the game to `samples` and its wire bytes to `screens`."""
    conn = Connection()
    folder = kb.Folder("socket", 150)
    console = QuietConsole()
    handle = conn.bbs.fileno()
    folder.write("door32.sys", "".join(line + "\r\n" for line in [
        "2", str(handle), "38400", "Bench BBS", "7", kb.CALLER, "jane", "50", "60", "1", "1"]))
    folder.write("KVL.CFG", "".join(line + "\r\n" for line in [
        "2", "Bench Board", "Sam", "Sysop", folder.file("door32.sys"), "NO", "", "", ""]))
    env = dict(os.environ, TERM="xterm-256color")
    env.pop("TMUX", None)
    door = subprocess.Popen([kb.KVL, "KVL.CFG"], cwd=folder.path, pass_fds=[handle],
                            stdin=console.slave, stdout=console.slave, stderr=console.slave,
                            env=env, start_new_session=True)
    try:
        mine = os.sched_getaffinity(0)
        mark = 0
        prompts = (kb.PRESS, kb.MENU)
        while True:  # credits, title, menu
            conn.read_until(lambda: prompt_after(conn, mark, prompts))
            got = prompt_after(conn, mark, prompts)
            mark = len(conn.wire)
            if got == kb.MENU:
                break
            conn.caller.sendall(b"\r")
        key = b"1\r"
        mine = pin(door.pid)
        while True:
            took, got, mark = turn(conn, key)
            if got == SEE_SCORES:
                break
            samples.append(took)
            screens.append(bytes(conn.wire[mark:]))
            key = NEXT_KEY[got]
    finally:
        os.sched_setaffinity(0, mine)
        door.kill()
        door.wait()
        conn.close()
        console.close()
        folder.remove()


def floor_game(screens):
    """The same keys answered by socket_floor with the same bytes; seconds per screen."""
    conn = Connection()
    folder = kb.Folder("socket-floor", 1)
    files = []
    for i, wire in enumerate(screens):
        folder.write("screen%d" % i, wire)
        files.append(folder.file("screen%d" % i))
    floor = subprocess.Popen([os.path.join(kb.CBIN, "socket_floor"), str(conn.bbs.fileno())]
                             + files, pass_fds=[conn.bbs.fileno()])
    times = []
    mine = pin(floor.pid)
    try:
        key = b"1\r"
        for wire in screens:
            took, got, mark = turn(conn, key)
            if bytes(conn.wire[mark:]) != wire:
                raise RuntimeError("the floor sent other bytes than the door")
            times.append(took)
            key = NEXT_KEY[got]
    finally:
        os.sched_setaffinity(0, mine)
        floor.kill()
        floor.wait()
        conn.close()
        folder.remove()
    return times


def main():
    door, floor = [], []
    for _ in range(GAMES):
        screens = []
        door_game(door, screens)
        floor += floor_game(screens)
    d, f = kb.median(door), kb.median(floor)
    kb.row("DOOR32.SYS socket: key to the next screen fully received, median of %d" % len(door),
           "%.3f ms" % (d * 1e3), "%.3f ms (one send)" % (f * 1e3), kb.ratio(d, f),
           "within 2x", kb.within(d, f, 2))
    d, f = kb.percentile(door, 0.9), kb.percentile(floor, 0.9)
    kb.row("DOOR32.SYS socket: key to the next screen fully received, p90", "%.3f ms" % (d * 1e3),
           "%.3f ms (one send)" % (f * 1e3), kb.ratio(d, f), "-")


if __name__ == "__main__":
    sys.exit(main())
