"""LoadScores, SaveScores and WriteBulletinFiles with a KVL.SCO of 150 and of 10,000
records, 1, 4 and 8 nodes saving into one KVL.SCO at once, and 90 nodes each saving once at
one moment (the median and p99 of a save), through bench/save_bench (the real code on the
POSIX platform) beside the bare file operations: a read, a locked, synced
replace waiting on a blocking lock, and two synced replaces of the bulletins' bytes."""
import os
import subprocess
import sys

import kvlbench as kb

ROUNDS = int(os.environ.get("SAVE_ROUNDS", "5"))
COUNT = 20  # operations per round
NODE_SECONDS = float(os.environ.get("NODE_SECONDS", "3"))
BURST_NODES = 90
BURST_ROUNDS = int(os.environ.get("BURST_ROUNDS", "5"))


def bench(*args):
    out = subprocess.run([kb.BENCH_BIN, *args], capture_output=True, text=True,
                         timeout=600, check=True).stdout.split()
    return [float(x) for x in out]


def ms(wall, cpu):
    return "%.3f ms (CPU %.3f ms)" % (wall * 1e3, cpu * 1e3)


def one_node(folder):
    """Medians over rounds taken in turn: {mode: (wall, cpu)}."""
    runs = {m: [] for m in ("load", "read", "save", "floor", "bulletins", "bulletin-floor")}
    for _ in range(ROUNDS):
        for mode in runs:
            runs[mode].append(bench(mode, folder.path, str(COUNT)))
    return {m: (kb.median([r[0] for r in v]), kb.median([r[1] for r in v]))
            for m, v in runs.items()}


def main():
    for n in (150, 10000):
        folder = kb.Folder("saves", n)
        try:
            r = one_node(folder)
        finally:
            folder.remove()
        # The targets are for the big file; a small one is all fixed costs.
        big = n == 10000
        for name, door, floor, what, times in (
                ("LoadScores", "load", "read", "read", 5),
                ("SaveScores", "save", "floor", "locked replace", 3),
                ("WriteBulletinFiles (both bulletins)", "bulletins", "bulletin-floor",
                 "two replaces", 3)):
            d, f = r[door][0], r[floor][0]
            kb.row("%s, %d records" % (name, n), ms(*r[door]), ms(*r[floor]) + " (%s)" % what,
                   kb.ratio(d, f), "within %dx" % times if big else "-",
                   kb.within(d, f, times) if big else None)
    for nodes in (1, 4, 8):
        rates = {}
        for mode in ("save", "floor"):
            folder = kb.Folder("nodes", 150)
            try:
                rates[mode] = bench("nodes", folder.path, str(nodes), str(NODE_SECONDS), mode)[0]
            finally:
                folder.remove()
        kb.row("saves per second, %d node%s at once, 150 records" % (nodes, "s"[:nodes > 1]),
               "%.0f /s" % rates["save"], "%.0f /s" % rates["floor"],
               kb.ratio(rates["save"], rates["floor"]), "-")
    # Many nodes ending their games at one moment: each save waits for the others'.
    burst = {}
    for mode in ("save", "floor"):
        folder = kb.Folder("burst", 150)
        try:
            burst[mode] = bench("burst", folder.path, str(BURST_NODES), str(BURST_ROUNDS), mode)
        finally:
            folder.remove()
    for i, what in ((0, "median"), (1, "p99")):
        d, f = burst["save"][i], burst["floor"][i]
        target = what == "p99"
        kb.row("save %s, %d nodes saving at one moment (%d rounds), 150 records"
               % (what, BURST_NODES, BURST_ROUNDS), "%.1f ms" % (d * 1000),
               "%.1f ms (a blocking lock)" % (f * 1000), kb.ratio(d, f),
               "within 3x" if target else "-", kb.within(d, f, 3) if target else None)


if __name__ == "__main__":
    sys.exit(main())
