"""What the benchmarks share: a door folder, the caller's pseudo-terminal, tmux, CPU clocks."""
import contextlib
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time

KVL = os.path.abspath(os.environ.get("KVL_BIN", "build/kvl"))
DATA = os.path.abspath(os.environ.get("KVL_DATA", "data"))
BENCH_BIN = os.path.abspath(os.environ.get("KVL_BENCH_BIN", "build/bench/save_bench"))
WORK = os.path.abspath(os.environ.get("KVL_BENCH_WORK", "build/bench-work"))
CBIN = os.path.abspath(os.environ.get("KVL_BENCH_CBIN", "build/bench-c"))  # the C floors

DEADLINE = 60  # seconds for anything the door must do: a check, never a timing
PRESS = b"Press [ENTER] to continue..."
MENU = b"Enter your selection ==> "
MORE = b"More: (Enter) or (C)ontinue, or (N)onstop? "
CALLER = "Jane Caller"

_ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


MISSED = os.environ.get("KVL_BENCH_MISSED")  # a file: one line per missed target


def row(measure, door, floor, ratio, target, met=None):
    """One line of the results table. With `met` given the target is judged: a miss is
    marked and named in MISSED, which makes `make bench` fail."""
    if met is not None:
        target = "%s: %s" % (target, "met" if met else "**missed**")
    elif "**missed**" in target:
        met = False  # a benchmark that judges its own target
    if met is False:
        if MISSED:
            with open(MISSED, "a") as f:
                f.write(measure + "\n")
    print("| %s | %s | %s | %s | %s |" % (measure, door, floor, ratio, target), flush=True)


def within(door, floor, times):
    """door is within `times` its floor."""
    return floor > 0 and door <= times * floor


def ratio(door, floor):
    return "%.2fx" % (door / floor) if floor > 0 else "-"


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def strip_ansi(data):
    return _ANSI.sub(b"", bytes(data))


def today():
    return time.strftime("%m-%d-%Y")


def score_text(records, caller=CALLER):
    """A KVL.SCO of `records` accounts of this month, the caller's among them."""
    lines = ['"Last Month Best",123456']
    for i in range(records):
        name = caller if i == records // 2 else "Player %05d" % i
        lines.append('"%s",%d,"%s"' % (name, 5000 + (records - i) * 100, today()))
    return "".join(line + "\r\n" for line in lines)


def cpu_ns(pid):
    """CPU time a process has used so far, in nanoseconds (all its threads)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def idle_cpu(pids, seconds):
    """CPU seconds the processes use together over `seconds`."""
    before = sum(cpu_ns(p) for p in pids)
    time.sleep(seconds)
    return (sum(cpu_ns(p) for p in pids) - before) / 1e9


def sleeps_cpu(n, seconds, settle):
    """The floor of idle: what `n` sleeping processes use over `seconds`."""
    procs = [subprocess.Popen(["sleep", str(seconds + settle + 5)]) for _ in range(n)]
    try:
        time.sleep(settle)
        return idle_cpu([p.pid for p in procs], seconds)
    finally:
        for p in procs:
            p.kill()
            p.wait()


@contextlib.contextmanager
def floor_process(args, cwd=None, ends=False):
    """A floor program that writes the port it listens on first: gives (port, pid). After,
    with `ends` (a floor serving one call), it is waited for to end by itself; then it is
    ended if it still runs."""
    proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    try:
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError("%s did not start" % args[0])
        yield int(line), proc.pid
        if ends:
            proc.wait(DEADLINE)
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()


def children(pid):
    """A process's children; of kvlhost, its calls (not the process that forks them)."""
    out = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                out += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return [p for p in out if comm(p) != "kvlhost-spawner"]


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def find_exe(root, exe, deadline=DEADLINE):
    """The pid of the process running `exe` at or below `root`."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        todo = [root]
        while todo:
            pid = todo.pop()
            try:
                if os.readlink("/proc/%d/exe" % pid) == exe:
                    return pid
                todo += children(pid)
            except OSError:
                pass
        time.sleep(0.01)
    raise RuntimeError("no %s under process %d" % (exe, root))


class Folder:
    """A door folder of its own under WORK."""

    def __init__(self, tag, records=None):
        os.makedirs(WORK, exist_ok=True)
        self.path = tempfile.mkdtemp(prefix="kvl-%s-" % tag, dir=WORK)
        shutil.copy(os.path.join(DATA, "KVL.TXT"), self.path)
        if records is None:
            shutil.copy(os.path.join(DATA, "KVL.SCO"), self.path)
        else:
            self.write("KVL.SCO", score_text(records))

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, text):
        with open(self.file(name), "wb") as f:
            f.write(text.encode("latin-1") if isinstance(text, str) else text)

    def remote(self, slave_path, screen_length="24"):
        """KVL.CFG, a DOOR.SYS for COM1: and COM1 linked to the caller's line."""
        # Bulletins in a folder of their own, as a BBS keeps them.
        os.makedirs(self.file("BULL"), exist_ok=True)
        config = ["2", "Bench Board", "Sam", "Sysop", "DOOR.SYS", "NO", "BULL/KVLC.BBS",
                  "BULL/KVLP.BBS", ""]
        self.write("KVL.CFG", "".join(line + "\r\n" for line in config))
        lines = [""] * 21
        lines[0:4] = ["COM1:", "19200", "8", "1"]
        lines[4:9] = ["Y"] * 5
        lines[9:12] = [CALLER, "Springfield", "555-0100"]
        lines[18:21] = ["60", "GR", screen_length]
        self.write("DOOR.SYS", "".join(line + "\r\n" for line in lines))
        link = self.file("COM1")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(slave_path, link)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Line:
    """The caller's side of a pseudo-terminal; the door opens the slave as COM1."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.slave_path = os.ttyname(self.slave)
        self.received = bytearray()
        self.seen = 0

    def pump(self, timeout):
        """Reads what is there within `timeout`; False once the door let go of the line."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return False
        self.received += chunk
        return bool(chunk)

    def wait_for(self, text, deadline=DEADLINE):
        """Reads until `text` shows (escapes taken out) after the last match."""
        end = time.monotonic() + deadline
        while True:
            plain = strip_ansi(self.received[self.seen:])
            if text in plain:
                self.seen = len(self.received)
                return
            left = end - time.monotonic()
            if left <= 0 or not self.pump(min(left, 0.5)):
                raise RuntimeError("the caller never received %r; last:\n%r"
                                   % (text, bytes(self.received[-800:])))

    def drain(self, quiet=0.3):
        """Reads until the door has been quiet for `quiet` seconds."""
        while True:
            before = len(self.received)
            if not self.pump(quiet) or len(self.received) == before:
                self.seen = len(self.received)
                return

    def type(self, data):
        os.write(self.master, data)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Console:
    """A pseudo-terminal of 80 x 25 held by the benchmark as the sysop's terminal, so
    the door started on it is the benchmark's own child: its exec is timed exactly."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        termios.tcsetwinsize(self.slave, (25, 80))
        # Whatever the door draws is taken at once, so its terminal never fills.
        threading.Thread(target=self._drain, daemon=True).start()

    def spawn(self, argv, cwd):
        env = dict(os.environ, TERM="xterm-256color")
        env.pop("TMUX", None)
        return subprocess.Popen(argv, cwd=cwd, stdin=self.slave, stdout=self.slave,
                                stderr=self.slave, env=env, start_new_session=True)

    def _drain(self):
        while True:
            try:
                if not os.read(self.master, 65536):
                    return
            except OSError:
                return

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Tmux:
    """A tmux server of our own with one 80 x 25 window."""

    count = 0

    def __init__(self):
        Tmux.count += 1
        self.socket = "kvl-bench-%d-%d" % (os.getpid(), Tmux.count)
        self.env = dict(os.environ, TERM="xterm-256color")
        self.env.pop("TMUX", None)

    def run(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], env=self.env,
                              capture_output=True, text=True).stdout

    def start(self, command, cwd):
        """Starts `command` (a list) and returns the pid of the door in it."""
        shell = " ".join("'%s'" % a for a in command)
        self.run("new-session", "-d", "-x", "80", "-y", "25", "-c", cwd, "exec " + shell)
        pane = None
        end = time.monotonic() + DEADLINE
        while not pane and time.monotonic() < end:
            pane = self.run("list-panes", "-F", "#{pane_pid}").strip()
            if not pane:
                time.sleep(0.01)
        return find_exe(int(pane), os.path.realpath(command[0]))

    def screen(self):
        return self.run("capture-pane", "-p")

    def kill(self):
        socket = self.run("display-message", "-p", "#{socket_path}").strip()
        self.run("kill-server")
        if socket:
            try:
                os.unlink(socket)  # tmux leaves it behind
            except OSError:
                pass


class RemoteCall:
    """The door in tmux with a caller on COM1, up to its main menu."""

    def __init__(self, records=150, screen_length="24"):
        self.folder = Folder("remote", records)
        self.line = Line()
        self.folder.remote(self.line.slave_path, screen_length)
        self.tmux = Tmux()
        self.pid = self.tmux.start([KVL, "KVL.CFG"], self.folder.path)

    def to_menu(self):
        """Credits, title (and a greeting, if one is due), then the main menu."""
        while self.next_prompt(MENU, PRESS) == PRESS:
            self.line.type(b"\r")

    def next_prompt(self, *prompts):
        """Reads until one of `prompts` shows after the last match; returns it."""
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            plain = strip_ansi(self.line.received[self.line.seen:])
            for p in prompts:
                if p in plain:
                    self.line.seen = len(self.line.received)
                    return p
            if not self.line.pump(0.5):
                break
        raise RuntimeError("none of %r; last:\n%r" % (prompts, bytes(self.line.received[-800:])))

    def close(self):
        self.tmux.kill()
        self.line.close()
        self.folder.remove()


class ChildCall:
    """A remote call whose door is this process's child, on a console of its own; with
    `program` another program stands in for the door on the same line."""

    def __init__(self, records=150, argument="KVL.CFG", peak_rss=False, program=None):
        self.folder = Folder("child", records)
        self.line = Line()
        self.folder.remote(self.line.slave_path)
        self.console = Console()
        argv = program(self) if program else [KVL, argument]
        self.rss_file = self.folder.file("peak_rss")
        if peak_rss:
            argv = [os.path.join(CBIN, "peak_rss"), self.rss_file] + argv
        self.started = time.perf_counter()
        self.proc = self.console.spawn(argv, self.folder.path)

    def peak_rss(self):
        """KiB, once the door has ended under peak_rss."""
        self.proc.wait(DEADLINE)
        with open(self.rss_file) as f:
            return int(f.read())

    def next_prompt(self, *prompts):
        return RemoteCall.next_prompt(self, *prompts)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)  # the door, and peak_rss around it
            self.proc.wait()
        self.line.close()
        self.console.close()
        self.folder.remove()


class LocalCall:
    """`kvl LOCAL` in tmux."""

    def __init__(self):
        self.folder = Folder("local")
        self.tmux = Tmux()
        self.pid = self.tmux.start([KVL, "LOCAL"], self.folder.path)

    def keys(self, *keys):
        self.tmux.run("send-keys", *keys)

    def to_menu(self):
        """Credits, title and greeting, each ended with Enter once it shows."""
        menu = "Enter your selection ==>"
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            shown = self.tmux.screen()
            if menu in shown:
                return
            if "Press [ENTER]" in shown:
                self.keys("Enter")
                while self.tmux.screen() == shown and time.monotonic() < end:
                    time.sleep(0.02)
            time.sleep(0.02)
        raise RuntimeError("no main menu:\n%s" % self.tmux.screen())

    def close(self):
        self.tmux.kill()
        self.folder.remove()
