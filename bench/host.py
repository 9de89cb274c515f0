"""kvlhost: its idle CPU with no calls and with four callers waiting at the door's main menu,
beside `sleep`; and the time from the password's Enter to the credits screen fully sent (a
socket caller answering as the clients do, and inetutils-telnet and netkit's telnet in
tmux), beside bench/host_floor.c, the least a host can do for the same call (the same prompts and
the same Argon2id check, then the door exec'd on the socket)."""
import getpass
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
ACCEPT_FLOOR = os.path.join(kb.CBIN, "accept_floor")
BURST = 90
PASSWORD = "goblet42"
missed = []


class Caller:
    """A telnet caller on a plain socket that behaves as the real clients do: it answers
    each offer once (DO ECHO and DO SGA, DONT or WONT to the rest; an option already agreed
    is not answered again, RFC 1143) and its terminal answers each cursor-position question
    as a UTF-8 terminal does. Its wait_for looks only for the host's and the door's texts."""

    AGREED = (1, 3)  # ECHO, SUPPRESS-GO-AHEAD

    def __init__(self, port, source="127.0.0.1"):
        self.started = time.perf_counter()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=kb.DEADLINE,
                                             source_address=(source, 0))
        self.received = b""
        self.raw = b""  # bytes not yet looked at for telnet commands and questions
        self.him = {}  # the host's options as this client holds them
        self.me = {}
        self.column = 1

    def answer(self):
        """Takes telnet commands and questions out of self.raw into self.received."""
        data, raw, i = bytearray(), self.raw, 0
        reply = bytearray()
        while i < len(raw):
            b = raw[i]
            if b == 255:
                if i + 1 >= len(raw):
                    break
                verb = raw[i + 1]
                if verb in (251, 252, 253, 254):
                    if i + 2 >= len(raw):
                        break
                    option = raw[i + 2]
                    if verb in (251, 252):  # WILL, WONT: the host's side
                        want = verb == 251 and option in self.AGREED
                        if self.him.get(option, False) != want:
                            self.him[option] = want
                            reply += bytes([255, 253 if want else 254, option])
                    else:  # DO, DONT: this client's side; it agrees to nothing
                        if self.me.get(option) is None:
                            self.me[option] = False
                            reply += bytes([255, 252, option])
                    i += 3
                    continue
                if verb == 255:
                    data.append(255)
                i += 2
                continue
            if raw.startswith(b"\x1b[6n", i):
                reply += b"\x1b[1;%dR" % self.column
                self.column += 1  # the glyph between the questions is one column wide
                i += 4
                continue
            if b == 0x1b and len(raw) - i < 4 and b"\x1b[6n".startswith(raw[i:]):
                break  # a question cut by the read
            data.append(b)
            i += 1
        self.raw = raw[i:]
        self.received += bytes(data)
        if reply:
            self.sock.sendall(bytes(reply))

    def wait_for(self, text):
        end = time.monotonic() + kb.DEADLINE
        self.answer()
        while text not in kb.strip_ansi(self.received):
            if time.monotonic() > end:
                raise RuntimeError("never %r; last %r" % (text, self.received[-500:]))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("hung up before %r; last %r" % (text, self.received[-500:]))
            self.raw += chunk
            self.answer()
        self.received = b""

    def log_in(self, name):
        self.wait_for(b"Your name: ")
        self.sock.sendall(name.encode() + b"\r\n")
        self.wait_for(b"Password: ")
        entered = time.perf_counter()
        self.sock.sendall(PASSWORD.encode() + b"\r\n")
        self.wait_for(kb.PRESS)  # the credits, whole
        self.log_in_seconds = time.perf_counter() - entered

    def to_menu(self):
        while True:
            self.received = b""
            end = time.monotonic() + kb.DEADLINE
            while kb.MENU not in kb.strip_ansi(self.received) and \
                    kb.PRESS not in kb.strip_ansi(self.received):
                if time.monotonic() > end:
                    raise RuntimeError("no menu")
                self.raw += self.sock.recv(65536)
                self.answer()
            if kb.MENU in kb.strip_ansi(self.received):
                return
            self.sock.sendall(b"\r\n")

    def close(self):
        self.sock.close()


def password_hash():
    """PASSWORD's Argon2id string, as the host's users file and the floors take it."""
    return subprocess.run([FLOOR, "--hash", PASSWORD], capture_output=True, text=True,
                          check=True).stdout.strip()


class Host:
    def __init__(self, folder, names, *options):
        hash_ = password_hash()
        folder.write("KVLHOST.USR", "".join("%s\t%s\n" % (n, hash_) for n in names))
        self.log = folder.file("host.log")
        with open(self.log, "wb") as log:
            self.proc = subprocess.Popen([KVLHOST, "--listen", "127.0.0.1:0",
                                          "--user", getpass.getuser(), *options],
                                         cwd=folder.path,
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


def socket_call(port):
    c = Caller(port)
    c.log_in("Jane Caller")
    seconds = c.log_in_seconds
    c.close()
    return seconds


def client_call(client):
    """A real telnet client in a UTF-8 tmux window: the time from the password's Enter to
    the credits' pause shown on its screen."""
    def call(port):
        t = kb.Tmux()
        t.env.update(LC_ALL="C.UTF-8", LANG="C.UTF-8")
        try:
            t.run("new-session", "-d", "-x", "80", "-y", "25", "%s 127.0.0.1 %d" % (client, port))
            wait_screen(t, "Your name:")
            t.run("send-keys", "-l", "Jane Caller")
            t.run("send-keys", "Enter")
            wait_screen(t, "Password:")
            t.run("send-keys", "-l", PASSWORD)
            entered = time.perf_counter()
            t.run("send-keys", "Enter")
            wait_screen(t, kb.PRESS.decode())
            return time.perf_counter() - entered
        finally:
            t.kill()
    return call


def wait_screen(t, text):
    end = time.monotonic() + kb.DEADLINE
    while text not in t.screen():
        if time.monotonic() > end:
            raise RuntimeError("never %r on the client's screen: %r" % (text, t.screen()))


def host_calls(call):
    folder = kb.Folder("host-credits")
    host = Host(folder, ["Jane Caller"])
    times = []
    try:
        for run in range(1, RUNS + 1):
            times.append(call(host.port))
            host.wait_log(r"event=end .*how=caller-hung-up", run)
    finally:
        host.stop()
        folder.remove()
    return kb.median(times)


def floor_calls(call):
    times = []
    for _ in range(RUNS):
        folder = kb.Folder("host-floor")
        try:
            with kb.floor_process([FLOOR, kb.KVL, password_hash()], folder.path, True) as (port, _):
                times.append(call(port))
        finally:
            folder.remove()
    return kb.median(times)


def first_bytes(port):
    """BURST callers connect at one moment, each on a socket of its own: the seconds from
    each one's connect to its first byte, and the callers who got one."""
    import selectors
    sel = selectors.DefaultSelector()
    socks = []
    start = time.perf_counter()
    for _ in range(BURST):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_READ)
        socks.append(s)
    took = {}
    end = time.monotonic() + kb.DEADLINE
    while len(took) < BURST and time.monotonic() < end:
        for key, _ in sel.select(timeout=1):
            if key.fileobj not in took:
                took[key.fileobj] = time.perf_counter() - start
                sel.unregister(key.fileobj)
    for s in socks:
        s.close()
    return sorted(took.values())


def burst_host():
    folder = kb.Folder("host-burst")
    host = Host(folder, ["Jane Caller"])
    try:
        return first_bytes(host.port)
    finally:
        host.stop()
        folder.remove()


def burst_floor():
    with kb.floor_process([ACCEPT_FLOOR]) as (port, _):
        return first_bytes(port)


def build_floor():
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", FLOOR,
                    os.path.join(os.path.dirname(os.path.abspath(__file__)), "host_floor.c"),
                    "-lsodium"], check=True)


def main():
    build_floor()
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", ACCEPT_FLOOR,
                    os.path.join(os.path.dirname(os.path.abspath(__file__)), "accept_floor.c")],
                   check=True)
    idle()
    host, floor = burst_host(), burst_floor()
    ok = len(host) == BURST and host[-1] < 0.1
    kb.row("first byte of %d callers connecting at once, the slowest (%d of %d answered)"
           % (BURST, len(host), BURST), "%.1f ms" % (host[-1] * 1000 if host else 0),
           "%.1f ms (bench/accept_floor.c)" % (floor[-1] * 1000),
           kb.ratio(host[-1], floor[-1]) if host else "-", "every one within 100 ms", ok)
    kb.row("the same, the median", "%.1f ms" % (kb.median(host) * 1000 if host else 0),
           "%.1f ms" % (kb.median(floor) * 1000),
           kb.ratio(kb.median(host), kb.median(floor)) if host else "-", "-")
    callers = [("a caller answering as the clients do", socket_call)]
    for name, path in (("inetutils-telnet", "/usr/bin/inetutils-telnet"),
                       ("netkit telnet", "/usr/bin/telnet-ssl")):
        if not os.access(path, os.X_OK):
            raise RuntimeError("bench: %s is needed (%s)" % (name, path))
        callers.append((name, client_call(path)))
    for name, call in callers:
        host, floor = host_calls(call), floor_calls(call)
        measure = "password's Enter to the credits, %s (median of %d)" % (name, RUNS)
        kb.row(measure, "%.1f ms" % (host * 1000), "%.1f ms" % (floor * 1000),
               kb.ratio(host, floor), "within 1.5x", kb.within(host, floor, 1.5))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
