"""Echo: from a caller's key written on the pseudo-terminal master to its echo read back,
at the main menu's ReadLine, beside a program that only echoes what it reads on the same
kind of pseudo-terminal. Door and floor run at once and take turns in blocks, so both
meet the same machine; the caller keeps to one CPU and both echoing programs to another,
so neither gains from where the scheduler happens to put it."""
import os
import subprocess
import sys
import time

import kvlbench as kb

KEYS = int(os.environ.get("ECHO_KEYS", "2000"))
BLOCK = 200  # keys per turn
ERASE_EVERY = 100  # keys typed before they are all erased again


class Caller:
    """Types one key at a time and spins on the master until its echo is back."""

    def __init__(self, line, erase_echo):
        self.fd = line.master
        os.set_blocking(self.fd, False)
        self.erase_echo = erase_echo
        self.typed = 0
        self.times = []

    def key(self, byte, echo):
        start = time.perf_counter_ns()
        os.write(self.fd, byte)
        got = b""
        while len(got) < len(echo):
            try:
                got += os.read(self.fd, 64)
            except BlockingIOError:
                pass
        took = time.perf_counter_ns() - start
        if got != echo:
            raise RuntimeError("echo %r for %r" % (got, byte))
        return took

    def block(self, keys, pause):
        for _ in range(keys):
            if pause:
                time.sleep(pause)
            self.times.append(self.key(b"x", b"x"))
            self.typed += 1
            if self.typed == ERASE_EVERY:
                for _ in range(self.typed):
                    self.key(b"\b", self.erase_echo)
                self.typed = 0


def pin(*echoers):
    """The caller on the last CPU, the echoing programs on the one before; returns the
    caller's CPUs as they were."""
    mine = os.sched_getaffinity(0)
    cpus = sorted(mine)
    if len(cpus) >= 2:
        for pid in echoers:
            os.sched_setaffinity(pid, {cpus[-2]})
        os.sched_setaffinity(0, {cpus[-1]})
    return mine


def measure(keys, pause):
    call = kb.RemoteCall()
    line = kb.Line()
    floor = subprocess.Popen([os.path.join(kb.CBIN, "echo_floor"), line.slave_path])
    try:
        call.to_menu()
        call.line.drain()
        line.wait_for(b"ready")
        line.drain()
        door_caller = Caller(call.line, b"\b \b")
        floor_caller = Caller(line, b"\b")
        pinned = pin(call.pid, floor.pid)
        try:
            for _ in range(max(1, keys // BLOCK)):
                door_caller.block(min(BLOCK, keys), pause)
                floor_caller.block(min(BLOCK, keys), pause)
        finally:
            os.sched_setaffinity(0, pinned)
        return door_caller.times, floor_caller.times
    finally:
        floor.kill()
        floor.wait()
        line.close()
        call.close()


def show(what, door, floor, target=True):
    for name, p in (("median", 0.5), ("p99", 0.99)):
        d, f = kb.percentile(door, p) / 1e3, kb.percentile(floor, p) / 1e3
        kb.row("echo %s, %s" % (name, what), "%.1f us" % d, "%.1f us" % f, kb.ratio(d, f),
               "within 1.5x" if target else "-", kb.within(d, f, 1.5) if target else None)


def main():
    door, floor = measure(KEYS, 0)
    show("%d keys back to back" % len(door), door, floor)
    paced = KEYS // 4
    door, floor = measure(paced, 0.005)
    # As a person types: the door's console is drawn between keys, off the echo's path;
    # both sides then mostly wait for the machine to wake them.
    show("%d keys 5 ms apart" % len(door), door, floor, target=False)


if __name__ == "__main__":
    sys.exit(main())
