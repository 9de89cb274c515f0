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
    return kb.idle_cpu(pids, SECONDS)


def sleeps(n):
    return kb.sleeps_cpu(n, SECONDS, SETTLE)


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
