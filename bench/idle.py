"""CPU the door uses while it waits at the main menu: local, remote, and eight remote
nodes together, beside `sleep` waiting as long."""
import os
import subprocess
import sys
import time

import kvlbench as kb

SECONDS = float(os.environ.get("IDLE_SECONDS", "10"))
NODES = 8
SETTLE = 1.0  # past the menu's drawing


def idle_cpu(pids):
    """CPU seconds the processes use together over SECONDS."""
    before = sum(kb.cpu_ns(p) for p in pids)
    time.sleep(SECONDS)
    return (sum(kb.cpu_ns(p) for p in pids) - before) / 1e9


def sleeps(n):
    procs = [subprocess.Popen(["sleep", str(SECONDS + SETTLE + 5)]) for _ in range(n)]
    try:
        time.sleep(SETTLE)
        return idle_cpu([p.pid for p in procs])
    finally:
        for p in procs:
            p.kill()
            p.wait()


def doors(make, n):
    calls = []
    try:
        for _ in range(n):
            calls.append(make())
        for c in calls:
            c.to_menu()
        time.sleep(SETTLE)
        return idle_cpu([c.pid for c in calls])
    finally:
        for c in calls:
            c.close()


def show(measure, door, floor):
    kb.row(measure, "%.4f CPU s" % door, "%.4f CPU s" % floor, kb.ratio(door, floor),
           "< 0.01 CPU s", door < 0.01)


def main():
    show("idle %gs at the main menu, local (tmux)" % SECONDS, doors(kb.LocalCall, 1), sleeps(1))
    show("idle %gs at the main menu, remote (pty)" % SECONDS, doors(kb.RemoteCall, 1), sleeps(1))
    door, floor = doors(kb.RemoteCall, NODES), sleeps(NODES)
    kb.row("idle %gs, %d remote nodes together" % (SECONDS, NODES), "%.4f CPU s" % door,
           "%.4f CPU s" % floor, kb.ratio(door, floor), "-")


if __name__ == "__main__":
    sys.exit(main())
