"""Start-up, loading and saving the scores in a real call, and the peak memory of a whole
call, each beside the same door doing the least it can: ending at once (no KVL.CFG), or
holding only the caller's own record."""
import os
import subprocess
import sys
import time

import kvlbench as kb

RUNS = int(os.environ.get("STARTUP_RUNS", "10"))
SIZES = (150, 10000)
ACE = b"]igh or [L]ow. "
TURN = b"]tand or [Q]uit. "
SEE_SCORES = b"Do you wish to see the scores (Y/N)? "


def to_credits(records):
    """Seconds from exec to the credits screen fully sent."""
    call = kb.ChildCall(records)
    try:
        call.line.wait_for(kb.PRESS)
        took = time.perf_counter() - call.started
        if b"Presents..." not in kb.strip_ansi(call.line.received):
            raise RuntimeError("a pause before the credits")
        return took
    finally:
        call.close()


def ends_at_once():
    """Seconds from exec to the exit of a door that finds no KVL.CFG and has no console."""
    folder = kb.Folder("quick", 1)
    try:
        start = time.perf_counter()
        subprocess.run([kb.KVL, "NOSUCH.CFG"], cwd=folder.path, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=kb.DEADLINE)
        return time.perf_counter() - start
    finally:
        folder.remove()


def least_rss():
    """KiB at the peak of a door that finds no KVL.CFG, on a console as a call has."""
    call = kb.ChildCall(1, argument="NOSUCH.CFG", peak_rss=True)
    try:
        return call.peak_rss()
    finally:
        call.close()


def whole_call(records):
    """A call from the credits to the BBS, standing on every hand. Returns the seconds
    from the title's Enter to the main menu, from the game's last Enter to the after-game
    question, and the door's peak resident size in KiB."""
    call = kb.ChildCall(records, peak_rss=True)
    try:
        call.next_prompt(kb.PRESS)  # credits
        call.line.type(b"\r")
        call.next_prompt(kb.PRESS)  # title
        start = time.perf_counter()
        call.line.type(b"\r")
        if call.next_prompt(kb.MENU, kb.PRESS) != kb.MENU:
            raise RuntimeError("a greeting before the menu")
        load = time.perf_counter() - start
        call.line.type(b"1\r")
        while True:
            got = call.next_prompt(ACE, TURN, kb.PRESS, SEE_SCORES)
            if got == SEE_SCORES:
                save = time.perf_counter() - start
                break
            start = time.perf_counter()
            call.line.type({ACE: b"H\r", TURN: b"S\r", kb.PRESS: b"\r"}[got])
        call.line.type(b"N\r")
        call.next_prompt(kb.PRESS)  # the closing screen
        call.line.type(b"\r")
        return load, save, call.peak_rss()
    finally:
        call.close()


def ms(seconds):
    return "%.1f ms" % (seconds * 1e3)


def main():
    credits = {n: [] for n in SIZES}
    floor = []
    for _ in range(RUNS):
        for n in SIZES:
            credits[n].append(to_credits(n))
        floor.append(ends_at_once())
    quick = kb.median(floor)
    for n in SIZES:
        door = kb.median(credits[n])
        kb.row("start-up: exec to the credits fully sent, KVL.SCO of %d" % n, ms(door),
               ms(quick) + " (kvl ending at once)", kb.ratio(door, quick), "-")

    runs = max(3, RUNS // 3)
    calls = {n: [whole_call(n) for _ in range(runs)] for n in (1,) + SIZES}
    for i, what in ((0, "title's Enter to the main menu (LoadScores)"),
                    (1, "game's last Enter to the after-game question (SaveScores)")):
        least = kb.median([c[i] for c in calls[1]])
        for n in SIZES:
            door = kb.median([c[i] for c in calls[n]])
            kb.row("%s, %d records" % (what, n), ms(door), ms(least) + " (1 record)",
                   kb.ratio(door, least), "-")

    rss = least_rss()
    for n in SIZES:
        door = max(c[2] for c in calls[n])
        kb.row("peak resident size of a whole call, %d records" % n, "%d KiB" % door,
               "%d KiB (kvl ending at once)" % rss, kb.ratio(door, rss), "-")


if __name__ == "__main__":
    sys.exit(main())
