"""The sysop's F10 while a screen drains to a slow line: a remote call at 2400 bps whose
caller's side of the pseudo-terminal takes 240 bytes a second, as a modem at that rate
does; the score listing of 10,000 records asked for nonstop, F10 pressed in the door's tmux window
at a few moments of its drain, and the time until the sysop's screen shows the door
sending the caller back. Beside it the same F10 on a line read as fast as it comes."""
import os
import select
import sys
import threading
import time

import kvlbench as kb

RATE = 240  # bytes a second: 2400 bps, ten bits a byte
MOMENTS = (0.3, 1.5, 3.0)  # seconds into the listing when F10 is pressed
SENT_BACK = "Sysop has requested that you return to"
TARGET = 1.2
RECORDS = 10000


class PacedReader:
    """Reads the caller's side at RATE bytes a second, or as fast as it can."""

    def __init__(self, line, paced):
        self.line, self.paced = line, paced
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        start, taken = time.monotonic(), 0
        while not self.stop:
            if self.paced:
                due = start + taken / RATE
                now = time.monotonic()
                if due > now:
                    time.sleep(min(due - now, 0.05))
                    continue
            size = 24 if self.paced else 65536
            try:
                ready, _, _ = select.select([self.line.master], [], [], 0.05)
                if not ready:
                    continue
                chunk = os.read(self.line.master, size)
            except OSError:
                return
            if not chunk:
                return
            taken += len(chunk)

    def close(self):
        self.stop = True
        self.thread.join()


def one(paced, moment):
    """Seconds from F10 to the send-back on the sysop's screen."""
    call = kb.RemoteCall(records=RECORDS)
    reader = None
    try:
        call.tmux.run("set-option", "-t", "0", "remain-on-exit", "on")  # the screen outlives the door
        call.to_menu()
        call.line.type(b"2\r")
        call.next_prompt(kb.MORE)
        reader = PacedReader(call.line, paced)
        call.line.type(b"N\r")  # nonstop: the rest of the listing at once, far more than the line holds
        time.sleep(moment)  # a moment into the listing's drain: the point of the measure
        pressed = time.perf_counter()
        call.tmux.run("send-keys", "F10")
        end = time.monotonic() + kb.DEADLINE
        while SENT_BACK not in call.tmux.screen():
            if time.monotonic() > end:
                raise RuntimeError("F10 never sent the caller back:\n%s" % call.tmux.screen())
        return time.perf_counter() - pressed
    finally:
        if reader:
            reader.close()
        call.close()


def main():
    fast = max(one(False, m) for m in MOMENTS)
    slow = [one(True, m) for m in MOMENTS]
    worst = max(slow)
    kb.row("F10 to the send-back on the sysop's screen while the score listing drains at "
           "2400 bps, the worst of %s s in" % ", ".join("%g" % m for m in MOMENTS),
           "%.2f s" % worst, "%.2f s (a line read at once)" % fast, kb.ratio(worst, fast),
           "within %g s" % TARGET, worst <= TARGET)
    return 0


if __name__ == "__main__":
    sys.exit(main())
