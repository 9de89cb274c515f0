"""kvlhost's memory with 99 callers at the password at once, each entering a wrong one, and
`--hashers 2`: the peak of the proportional sizes (PSS, so pages a fork shares count once)
of the host and its call processes, beside bench/login_memory_floor.c, which does the same
necessary work (a process per connection reading the name and the password, the same
Argon2id check two at a time, the others waiting their turn). The callers are telnet
callers answering as the clients do, each from an address of its own."""
import os
import sys
import threading

import host as hb
import kvlbench as kb

# The e2e helpers' /proc readers, so the benchmark and the attack test measure alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import kvltest  # noqa: E402

CALLERS = 99
HASHERS = 2  # the floor's own number (kHashers)
ALLOWANCE_MB = 8  # "a few MB": what the host may hold beside the floor's work, in all
FLOOR = os.path.join(kb.CBIN, "login_memory_floor")


def crowd_peak(port, pid):
    """CALLERS callers at the password, all entering a wrong one at once: the peak summed
    PSS in KiB of `pid` and its children until every caller has read its answer, and the
    number of children seen at the prompt (every caller's process must be there)."""
    callers = [hb.Caller(port, "127.0.5.%d" % (i + 1)) for i in range(CALLERS)]
    try:
        for c in callers:
            c.wait_for(b"Your name: ")
            c.sock.sendall(kb.CALLER.encode() + b"\r\n")
        for c in callers:
            c.wait_for(b"Password: ")
        at_prompt = len(kvltest.children(pid))
        peak, done = [0], threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], kvltest.family_pss_kb(pid))
                done.wait(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            for c in callers:
                c.sock.sendall(b"not-her-password\r\n")
            for c in callers:
                c.wait_for(b"Wrong password.")
        finally:
            done.set()
            sampler.join()
        return peak[0], at_prompt
    finally:
        for c in callers:
            c.close()


def host_peak():
    folder = kb.Folder("host-memory")
    host = hb.Host(folder, [kb.CALLER], "--logins", str(CALLERS + 1), "--hashers", str(HASHERS))
    try:
        return crowd_peak(host.port, host.proc.pid)
    finally:
        host.stop()
        folder.remove()


def floor_peak():
    with kb.floor_process([FLOOR, hb.password_hash()]) as (port, pid):
        return crowd_peak(port, pid)


def main():
    hb.build_floor()  # the hash string, made as the host's users file holds it
    (host, host_seen), (floor, floor_seen) = host_peak(), floor_peak()
    if host_seen != CALLERS or floor_seen != CALLERS:
        raise RuntimeError("callers' processes at the password: host %d, floor %d, not %d"
                           % (host_seen, floor_seen, CALLERS))
    bound = floor + ALLOWANCE_MB * 1024
    kb.row("%d callers entering a wrong password at once, --hashers %d: peak PSS of the host"
           " and its calls" % (CALLERS, HASHERS), "%.1f MiB" % (host / 1024),
           "%.1f MiB (bench/login_memory_floor.c)" % (floor / 1024), kb.ratio(host, floor),
           "within the floor + %d MiB (%.1f MiB)" % (ALLOWANCE_MB, bound / 1024), host <= bound)


if __name__ == "__main__":
    sys.exit(main())
