"""The caller's two modes side by side: the same calls with `--caller=utf8` beside
`--caller=cp437` on the same kind of line. The echo at the main menu (both doors running
at once, taking turns in blocks), and the round screen and the score listing: write calls
on the line (strace) and the door's CPU time. UTF-8 translates the bytes where they are
written, so it makes no more writes, and costs within a few percent."""
import os
import subprocess
import sys
import tempfile

import echo
import kvlbench as kb
import screens

KEYS = int(os.environ.get("ECHO_KEYS", "2000"))
SAMPLES = int(os.environ.get("SCREEN_SAMPLES", "5"))
ROUNDS = 3  # calls of each mode, taking turns
ECHO_WITHIN = 1.05
SHARE_WITHIN = 0.03  # of the door's CPU for a screen, the translation's part
CODEC_BENCH = os.path.abspath(os.environ.get("KVL_CODEC_BENCH", "build/bench/codec_bench"))


class ModeCall(kb.RemoteCall):
    """A remote call as the other benchmarks make it, the caller's mode given."""

    def __init__(self, mode, records=150, screen_length="24"):
        self.folder = kb.Folder("remote", records)
        self.line = kb.Line()
        self.folder.remote(self.line.slave_path, screen_length)
        self.tmux = kb.Tmux()
        self.pid = self.tmux.start([kb.KVL, "KVL.CFG", "--caller=" + mode], self.folder.path)


def echo_times(keys):
    calls = {mode: ModeCall(mode) for mode in ("utf8", "cp437")}
    try:
        callers = {}
        for mode, call in calls.items():
            call.to_menu()
            call.line.drain()
            callers[mode] = echo.Caller(call.line, b"\b \b")
        pinned = echo.pin(*(c.pid for c in calls.values()))
        try:
            for _ in range(max(1, keys // echo.BLOCK)):
                for mode in ("utf8", "cp437"):
                    callers[mode].block(min(echo.BLOCK, keys), 0)
        finally:
            os.sched_setaffinity(0, pinned)
        return callers["utf8"].times, callers["cp437"].times
    finally:
        for call in calls.values():
            call.close()


def screen_samples(run):
    """CPU samples from untraced calls, the two modes' calls taking turns so that both
    meet the same machine; write counts from a traced call of each."""
    samples = {"utf8": [], "cp437": []}
    while min(len(v) for v in samples.values()) < SAMPLES * ROUNDS:
        for mode in samples:
            samples[mode] += with_call(mode, run, False)
    counted = {mode: with_call(mode, run, True) if screens.STRACE else [] for mode in samples}
    return samples, counted


def with_call(mode, run, trace):
    call = ModeCall(mode)
    try:
        call.to_menu()
        call.line.drain(0.2)
        return screens.count_writes(call, run) if trace else run(call)
    finally:
        call.close()


def translation_seconds(data):
    """One UTF-8 translation of `data` by the door's codec, timed alone."""
    with tempfile.NamedTemporaryFile(dir=kb.WORK, delete=False) as f:
        f.write(data)
    try:
        out = subprocess.run([CODEC_BENCH, f.name], capture_output=True, text=True,
                             check=True).stdout.split()
        return float(out[0]) / 1e9
    finally:
        os.unlink(f.name)


def main():
    utf8, cp437 = echo_times(KEYS)
    for name, p in (("median", 0.5), ("p99", 0.99)):
        u, c = kb.percentile(utf8, p) / 1e3, kb.percentile(cp437, p) / 1e3
        target = "-"
        if name == "median":
            ok = u <= ECHO_WITHIN * c
            target = "within %.2fx%s" % (ECHO_WITHIN, "" if ok else " **missed**")
        kb.row("echo %s, utf8 beside cp437" % name, "%.1f us" % u, "%.1f us" % c,
               kb.ratio(u, c), target)
    for name, run in (("round screen", lambda c: screens.round_screens(c, SAMPLES)),
                      ("score listing, 150 records",
                       lambda c: screens.score_listings(c, SAMPLES))):
        samples, counted = screen_samples(run)
        u_samples, c_samples = samples["utf8"], samples["cp437"]
        u_counted, c_counted = counted["utf8"], counted["cp437"]
        u_bytes = kb.median([len(s.bytes) for s in u_samples])
        c_bytes = kb.median([len(s.bytes) for s in c_samples])
        kb.row("%s: bytes sent, utf8 beside cp437" % name, "%d" % u_bytes, "%d" % c_bytes,
               kb.ratio(u_bytes, c_bytes), "-")
        if u_counted and c_counted:
            u_w = kb.median([s.writes for s in u_counted])
            c_w = kb.median([s.writes for s in c_counted])
            ok = u_w <= c_w
            kb.row("%s: write calls, utf8 beside cp437" % name, "%d" % u_w, "%d" % c_w,
                   kb.ratio(u_w, c_w), "no more" + ("" if ok else " **missed**"))
        else:
            kb.row("%s: write calls, utf8 beside cp437" % name, "not counted: no strace", "-",
                   "-", "-")
        u_cpu = kb.median([s.cpu for s in u_samples])
        c_cpu = kb.median([s.cpu for s in c_samples])
        # Whole calls' CPU varies with the deal and the machine by more than the
        # translation costs: shown as it came, and the translation timed by itself.
        kb.row("%s: door CPU, utf8 beside cp437" % name, "%.2f ms" % (u_cpu * 1e3),
               "%.2f ms" % (c_cpu * 1e3), kb.ratio(u_cpu, c_cpu), "-")
        typical = min(c_samples, key=lambda s: abs(len(s.bytes) - c_bytes))
        encode = translation_seconds(typical.bytes)
        share = encode / c_cpu
        ok = share <= SHARE_WITHIN
        kb.row("%s: UTF-8 translation beside the door's CPU" % name,
               "%.1f us" % (encode * 1e6), "%.2f ms" % (c_cpu * 1e3),
               "%.1f%%" % (share * 100),
               "at most %d%%%s" % (SHARE_WITHIN * 100, "" if ok else " **missed**"))
    # A miss is named by kb.row; the run goes on to the other parts and the table.
    return 0


if __name__ == "__main__":
    sys.exit(main())
