"""kvlleague export on a member whose KVL.SCO holds 10,000 records of this month, and
kvlleague import of that packet on the hub, as cron runs them (the real program, a
process a run), beside bench/league_floor.c: the same files read, the same byte counts
written through synced replaces, the same locks and one signature made or checked."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import kvlbench as kb

ROUNDS = int(os.environ.get("LEAGUE_ROUNDS", "7"))
RECORDS = 10000
TIMES = 3
KVLLEAGUE = os.path.abspath(os.environ.get("KVLLEAGUE_BIN", "build/kvlleague"))
FLOOR = os.path.join(kb.CBIN, "league_floor")


def timed(argv, cwd=None):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, check=True, capture_output=True, timeout=600)
    return time.perf_counter() - start


def league(folder, *args):
    return subprocess.run([KVLLEAGUE, *args], cwd=folder, check=True, capture_output=True,
                          text=True, timeout=600).stdout.strip()


def size(folder, name):
    return os.path.getsize(os.path.join(folder, name))


def main():
    os.makedirs(kb.WORK, exist_ok=True)
    top = tempfile.mkdtemp(prefix="kvl-league-", dir=kb.WORK)
    try:
        member, hub = os.path.join(top, "member"), os.path.join(top, "hub")
        box, back, floor_box, floor_done = (os.path.join(top, d) for d in
                                            ("box", "back", "floor-box", "floor-done"))
        for d in (member, hub, box, back, floor_box, floor_done):
            os.makedirs(d)
        with open(os.path.join(member, "KVL.SCO"), "w", encoding="latin-1") as f:
            f.write(kb.score_text(RECORDS))
        shutil.copy(os.path.join(kb.DATA, "KVL.SCO"), hub)
        hub_key = league(hub, "init", "--league", "Bench League", "--board", "Hub",
                         "--address", "1:1/1", "--hub")
        member_key = league(member, "init", "--league", "Bench League", "--board", "Member",
                            "--address", "1:1/2")
        # The member's outgoing box is the hub's incoming one: binkd's part is not timed.
        league(member, "link", "1:1/1", "--out", box, "--in", back, "--key", hub_key)
        league(hub, "link", "1:1/2", "--out", back, "--in", box, "--key", member_key)
        timed([KVLLEAGUE, "export"], member)  # the standings files exist from here on
        timed([KVLLEAGUE, "import"], hub)
        floor_member, floor_hub = os.path.join(top, "floor-member"), os.path.join(top, "floor-hub")
        shutil.copytree(member, floor_member)
        shutil.copytree(hub, floor_hub)
        floor_in = os.path.join(top, "floor-in")
        os.makedirs(floor_in)

        runs = {"export": [], "import": [], "export floor": [], "import floor": []}
        for _ in range(ROUNDS):
            runs["export"].append(timed([KVLLEAGUE, "export"], member))
            [packet] = os.listdir(box)
            shutil.copy(os.path.join(box, packet), floor_in)
            log = [size(member, "KVLLEAGUE.LOG"), size(hub, "KVLLEAGUE.LOG")]
            runs["import"].append(timed([KVLLEAGUE, "import"], hub))
            hub_log = size(hub, "KVLLEAGUE.LOG") - log[1]
            member_log = 80
            runs["export floor"].append(timed([
                FLOOR, "export", floor_member, floor_box, str(size(floor_in, packet)),
                str(size(member, "LEAGUE.DAT")), str(size(member, "LEAGUE.ANS")),
                str(size(member, "LEAGUE.ASC")), str(member_log)]))
            runs["import floor"].append(timed([
                FLOOR, "import", floor_hub, floor_in, floor_done, member_key,
                str(size(hub, "LEAGUE.DAT")), str(size(hub, "LEAGUE.ANS")),
                str(size(hub, "LEAGUE.ASC")), str(hub_log)]))
            for d in (floor_box, floor_done):
                for name in os.listdir(d):
                    os.remove(os.path.join(d, name))
        with open(os.path.join(hub, "LEAGUE.ASC"), "rb") as f:
            if f.read().count(b"Member") < RECORDS:
                raise AssertionError("the hub's bulletin lacks the member's players")
    finally:
        shutil.rmtree(top, ignore_errors=True)

    for step in ("export", "import"):
        d, f = kb.median(runs[step]), kb.median(runs[step + " floor"])
        kb.row("kvlleague %s, %d records" % (step, RECORDS), "%.1f ms" % (d * 1e3),
               "%.1f ms (league_floor %s)" % (f * 1e3, step), kb.ratio(d, f),
               "within %dx" % TIMES, kb.within(d, f, TIMES))


if __name__ == "__main__":
    sys.exit(main())
