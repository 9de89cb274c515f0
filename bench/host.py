"""kvlhost: its idle CPU with no calls and with four callers waiting at the door's main menu,
beside `sleep`; and the time from a caller's connect to the credits screen fully sent,
beside bench/host_floor.c, the least a host can do for the same call (the same prompts and
the same Argon2id check, then the door exec'd on the socket)."""
import os
import re
import socket
import subprocess
import sys
import time

import kvlbench as kb

SECONDS = float(os.environ.get("IDLE_SECONDS", "10"))
RUNS = int(os.environ.get("HOST_RUNS", "10"))
CALLS = 4
SETTLE = 1.0
KVLHOST = os.path.abspath(os.environ.get("KVLHOST_BIN",
                                         os.path.join(os.path.dirname(kb.KVL), "kvlhost")))
FLOOR = os.path.join(kb.CBIN, "host_floor")
PASSWORD = "goblet42"
missed = []


class Caller:
    """A telnet caller on a plain socket; telnet commands are left in what it reads, which
    only looks for the host's and the door's texts."""

    def __init__(self, port):
        self.started = time.perf_counter()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=kb.DEADLINE)
        self.received = b""

    def wait_for(self, text):
        end = time.monotonic() + kb.DEADLINE
        while text not in kb.strip_ansi(self.received):
            if time.monotonic() > end:
                raise RuntimeError("never %r; last %r" % (text, self.received[-500:]))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("hung up before %r; last %r" % (text, self.received[-500:]))
            self.received += chunk
        self.received = b""

    def log_in(self, name):
        self.wait_for(b"Your name: ")
        self.sock.sendall(name.encode() + b"\r\n")
        self.wait_for(b"Password: ")
        self.sock.sendall(PASSWORD.encode() + b"\r\n")
        self.wait_for(kb.PRESS)  # the credits, whole

    def to_menu(self):
        while True:
            self.received = b""
            chunk = b""
            end = time.monotonic() + kb.DEADLINE
            while kb.MENU not in kb.strip_ansi(chunk) and kb.PRESS not in kb.strip_ansi(chunk):
                if time.monotonic() > end:
                    raise RuntimeError("no menu")
                chunk += self.sock.recv(65536)
            if kb.MENU in kb.strip_ansi(chunk):
                return
            self.sock.sendall(b"\r\n")

    def close(self):
        self.sock.close()


class Host:
    def __init__(self, folder, names):
        hash_ = subprocess.run([FLOOR, "--hash", PASSWORD], capture_output=True, text=True,
                               check=True).stdout.strip()
        folder.write("KVLHOST.USR", "".join("%s\t%s\n" % (n, hash_) for n in names))
        self.log = folder.file("host.log")
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen([KVLHOST, "--listen", "127.0.0.1:0"], cwd=folder.path,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=log)
        self.port = int(self.wait_log(r"event=listening peer=127\.0\.0\.1:(\d+)").group(1))

    def wait_log(self, pattern, count=1):
        end = time.monotonic() + kb.DEADLINE
        while time.monotonic() < end:
            with open(self.log) as f:
                found = list(re.finditer(pattern, f.read()))
            if len(found) >= count:
                return found[count - 1]
            time.sleep(0.01)
        raise RuntimeError("the host never logged %r" % pattern)

    def stop(self):
        self.proc.terminate()
        if self.proc.wait(kb.DEADLINE) != 0:
            raise RuntimeError("the host ended with %d" % self.proc.returncode)


def cpu(pids):
    return kb.idle_cpu(pids, SECONDS)


def sleeps(n):
    return kb.sleeps_cpu(n, SECONDS, SETTLE)


def show(measure, value, floor, target, unit="CPU s"):
    ok = value < target
    if not ok:
        missed.append(measure)
    kb.row(measure, "%.4f %s" % (value, unit), "%.4f %s" % (floor, unit), kb.ratio(value, floor),
           "< %g %s%s" % (target, unit, "" if ok else " **missed**"))


def idle():
    folder = kb.Folder("host-idle")
    names = ["Idle Caller %d" % i for i in range(1, CALLS + 1)]
    host = Host(folder, names)
    calls = []
    try:
        time.sleep(SETTLE)
        show("host idle %gs, no calls" % SECONDS, cpu([host.proc.pid]), sleeps(1), 0.01)
        for name in names:
            calls.append(Caller(host.port))
            calls[-1].log_in(name)
            calls[-1].sock.sendall(b"\r\n")
            calls[-1].to_menu()
        time.sleep(SETTLE)
        doors = kb.children(host.proc.pid)
        if len(doors) != CALLS:
            raise RuntimeError("%d doors under the host" % len(doors))
        alone, together = [], []
        before = {p: kb.cpu_ns(p) for p in [host.proc.pid] + doors}
        time.sleep(SECONDS)
        after = {p: kb.cpu_ns(p) for p in before}
        alone = (after[host.proc.pid] - before[host.proc.pid]) / 1e9
        together = sum(after[p] - before[p] for p in before) / 1e9
        show("host idle %gs, %d calls at the menu: the host" % (SECONDS, CALLS), alone,
             sleeps(1), 0.01)
        show("the same: the host and its %d doors" % CALLS, together, sleeps(CALLS + 1),
             0.01 * (CALLS + 1))
    finally:
        for c in calls:
            c.close()
        host.stop()
        folder.remove()


def to_credits_host():
    folder = kb.Folder("host-credits")
    host = Host(folder, ["Jane Caller"])
    times = []
    try:
        for run in range(1, RUNS + 1):
            c = Caller(host.port)
            c.log_in("Jane Caller")
            times.append(time.perf_counter() - c.started)
            c.close()
            host.wait_log(r"event=end .*how=caller-hung-up", run)
    finally:
        host.stop()
        folder.remove()
    return kb.median(times)


def to_credits_floor():
    times = []
    for _ in range(RUNS):
        folder = kb.Folder("host-floor")
        hash_ = subprocess.run([FLOOR, "--hash", PASSWORD], capture_output=True, text=True,
                               check=True).stdout.strip()
        proc = subprocess.Popen([FLOOR, kb.KVL, hash_], cwd=folder.path, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            port = int(proc.stdout.readline())
            c = Caller(port)
            c.log_in("Jane Caller")
            times.append(time.perf_counter() - c.started)
            c.close()
            proc.wait(kb.DEADLINE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            folder.remove()
    return kb.median(times)


def main():
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", FLOOR,
                    os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_floor.c"),
                    "-lsodium"], check=True)
    idle()
    host, floor = to_credits_host(), to_credits_floor()
    ok = host / floor < 1.5
    if not ok:
        missed.append("connect to credits")
    kb.row("connect to the credits fully sent, log-in included (median of %d)" % RUNS,
           "%.1f ms" % (host * 1000), "%.1f ms" % (floor * 1000), kb.ratio(host, floor),
           "< 1.5x" + ("" if ok else " **missed**"))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
