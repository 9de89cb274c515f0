"""Two screens a caller waits for, the round screen and the score listing: the bytes sent,
the write calls made on the line (strace) and the door's CPU time, beside one write of
the same bytes on the same kind of pseudo-terminal."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import kvlbench as kb

SAMPLES = int(os.environ.get("SCREEN_SAMPLES", "5"))
SETTLE = 0.03  # after the prompt: the door draws its console, then waits
ACE = b"]igh or [L]ow. "
TURN = b"]tand or [Q]uit. "
SEE_SCORES = b"Do you wish to see the scores (Y/N)? "
ROUND = b"Round: "
STRACE = shutil.which("strace")


class Sample:
    def __init__(self):
        self.bytes = b""
        self.cpu = 0.0  # seconds
        self.start = self.end = 0.0  # wall clock, as strace stamps its lines
        self.writes = None


def timed_key(call, key, prompts, sample, more=None):
    """Types `key`, reads to the next of `prompts` (answering pager prompts with Enter),
    and fills `sample` with what that took; returns the prompt."""
    line = call.line
    mark = len(line.received)
    cpu = kb.cpu_ns(call.pid)
    sample.start = time.time()
    line.type(key)
    while True:
        got = call.next_prompt(*(prompts + ((more,) if more else ())))
        if got != more:
            break
        line.type(b"\r")
    time.sleep(SETTLE)
    sample.cpu = (kb.cpu_ns(call.pid) - cpu) / 1e9
    sample.end = time.time()
    line.pump(0)
    sample.bytes = bytes(line.received[mark:])
    line.seen = len(line.received)
    return got


def round_screens(call, want):
    """Plays from the main menu, standing on every hand, and times each round screen."""
    samples = []
    call.line.type(b"1")
    call.line.wait_for(b"1")
    key = b"\r"
    while len(samples) < want:
        s = Sample()
        got = timed_key(call, key, (ACE, TURN, kb.PRESS, SEE_SCORES), s)
        if ROUND in kb.strip_ansi(s.bytes):
            samples.append(s)
        if got == SEE_SCORES:
            break
        key = {ACE: b"H\r", TURN: b"S\r", kb.PRESS: b"\r"}[got]
    return samples


def score_listings(call, want):
    samples = []
    for _ in range(want):
        call.line.type(b"2")
        call.line.wait_for(b"2")
        s = Sample()
        timed_key(call, b"\r", (kb.PRESS,), s, more=kb.MORE)
        samples.append(s)
        call.line.type(b"\r")
        call.next_prompt(kb.MENU)
    return samples


def line_fd(pid, slave_path):
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == slave_path:
                return int(fd)
        except OSError:
            pass
    raise RuntimeError("the door holds no %s" % slave_path)


def count_writes(call, run):
    """Runs `run(call)` with strace on the door; sets each sample's write calls on the line."""
    log = os.path.join(call.folder.path, "strace.log")
    tracer = subprocess.Popen([STRACE, "-q", "-ttt", "-e", "trace=write", "-e", "signal=none",
                               "-o", log, "-p", str(call.pid)], stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # attached
    samples = run(call)
    tracer.terminate()
    tracer.wait()
    fd = line_fd(call.pid, call.line.slave_path)
    stamps = []
    with open(log) as f:
        for text in f:
            m = re.match(r"(\d+\.\d+) write\((\d+),", text)
            if m and int(m.group(2)) == fd:
                stamps.append(float(m.group(1)))
    for s in samples:
        s.writes = sum(1 for t in stamps if s.start <= t <= s.end)
    return samples


def fresh_call(run, trace):
    call = kb.RemoteCall()
    try:
        call.to_menu()
        call.line.drain(0.2)
        return count_writes(call, run) if trace else run(call)
    finally:
        call.close()


def floor_write(data):
    """(write calls, CPU seconds) of one program sending `data` at once on a pty."""
    line = kb.Line()
    with tempfile.NamedTemporaryFile(dir=kb.WORK, delete=False) as f:
        f.write(data)
    try:
        os.set_blocking(line.master, True)
        reader = threading.Thread(target=lambda: _drain(line.master), daemon=True)
        reader.start()
        out = subprocess.run([os.path.join(kb.CBIN, "write_floor"), line.slave_path, f.name,
                              "20"], capture_output=True, text=True, check=True).stdout.split()
        return float(out[0]), int(out[1]) / 1e9
    finally:
        os.unlink(f.name)
        line.close()


def _drain(fd):
    while True:
        try:
            if not os.read(fd, 65536):
                return
        except OSError:
            return


def collect(run):
    samples = fresh_call(run, False)
    while len(samples) < SAMPLES:
        samples += fresh_call(run, False)
    counted = fresh_call(run, True) if STRACE else []
    return samples, counted


def show(name, samples, counted):
    size = kb.median([len(s.bytes) for s in samples])
    cpu = kb.median([s.cpu for s in samples])
    typical = min(samples, key=lambda s: abs(len(s.bytes) - size))
    floor_writes, floor_cpu = floor_write(typical.bytes)
    kb.row("%s: bytes sent" % name, "%d" % size, "%d" % len(typical.bytes),
           kb.ratio(size, len(typical.bytes)), "-")
    if counted:
        # A page ends at each pager prompt; a screen without one is one page.
        pages = kb.median([kb.strip_ansi(s.bytes).count(kb.MORE) + 1 for s in counted])
        writes = kb.median([s.writes for s in counted])
        per = kb.median([len(s.bytes) / max(1, s.writes) for s in counted])
        per_page = writes / pages
        kb.row("%s: write calls on the line, %d page%s" % (name, pages, "s"[:pages > 1]),
               "%d (%.0f bytes each)" % (writes, per), "%g per page" % floor_writes,
               kb.ratio(per_page, floor_writes), "1 per page", per_page <= 1)
    else:
        kb.row("%s: write calls on the line" % name, "not counted: no strace", "-", "-",
               "1 per page", False)
    kb.row("%s: door CPU" % name, "%.2f ms" % (cpu * 1e3), "%.3f ms" % (floor_cpu * 1e3),
           kb.ratio(cpu, floor_cpu), "-")


def main():
    show("round screen", *collect(lambda c: round_screens(c, SAMPLES)))
    show("score listing, 150 records", *collect(lambda c: score_listings(c, SAMPLES)))


if __name__ == "__main__":
    sys.exit(main())
