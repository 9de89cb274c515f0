"""Start-up to the credits and to the main menu beside bench/screens_floor.c, a small
program that writes the same screens at the same keys; loading and saving the scores in a
real call (bulletins included) beside the same door holding only the caller's record; and
the peak memory of a whole call beside the door ending at once (no KVL.CFG)."""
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


def opening(records, program=None):
    """Seconds from exec to the credits fully sent and to the main menu fully sent, the
    caller pressing Enter as soon as each pause shows; and the bytes of each screen."""
    call = kb.ChildCall(records, program=program)
    try:
        screens = []
        mark = 0
        while True:
            got = call.next_prompt(kb.MENU, kb.PRESS)
            took = time.perf_counter() - call.started
            screens.append(bytes(call.line.received[mark:]))
            mark = len(call.line.received)
            if len(screens) == 1:
                credits = took
                if b"Presents..." not in kb.strip_ansi(screens[0]):
                    raise RuntimeError("a pause before the credits")
            if got == kb.MENU:
                return credits, took, screens
            call.line.type(b"\r")
    finally:
        call.close()


def floor_opening(screens):
    """The same exchange by bench/screens_floor.c: each screen written at once, the next
    after the caller's key."""
    files = []

    def program(call):
        for i, data in enumerate(screens):
            call.folder.write("screen%d" % i, data)
            files.append(call.folder.file("screen%d" % i))
        return [os.path.join(kb.CBIN, "screens_floor"), call.line.slave_path] + files

    return opening(1, program)[:2]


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
    door = {n: [] for n in SIZES}
    floor = {n: [] for n in SIZES}
    for _ in range(RUNS):
        for n in SIZES:
            credits, menu, screens = opening(n)
            door[n].append((credits, menu))
            floor[n].append(floor_opening(screens))
    for i, what in ((0, "exec to the credits fully sent"), (1, "exec to the main menu fully sent")):
        for n in SIZES:
            d = kb.median([r[i] for r in door[n]])
            f = kb.median([r[i] for r in floor[n]])
            kb.row("start-up: %s, KVL.SCO of %d" % (what, n), ms(d),
                   ms(f) + " (bench/screens_floor.c)", kb.ratio(d, f), "-")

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
