"""kvlhost's SSH port, with OpenSSH's client (its password from sshpass) on a
pseudo-terminal that answers the door's cursor-position questions as a UTF-8 terminal
does: the time from a key to the next screen fully received, beside the same keys through
inetutils-telnet on the host's telnet port (encryption is the work added); and the time
from a caller's connect to the credits fully sent, beside bench/ssh_floor.c, the least an
SSH host can do for the same call (the same key exchange and Argon2id check, then the door
exec'd on a socket pair and its bytes copied)."""
import os
import re
import subprocess
import sys
import time

import host as hb
import kvlbench as kb

RUNS = int(os.environ.get("SSH_RUNS", "10"))
KEYS = int(os.environ.get("SSH_KEYS", "20"))
SSHPASS, SSH, TELNET = "/usr/bin/sshpass", "/usr/bin/ssh", "/usr/bin/inetutils-telnet"
FLOOR = os.path.join(kb.CBIN, "ssh_floor")
SCORES = b"View Scores"  # the menu's second choice
QUESTION = b"\x1b[6n"
missed = []


class Client(kb.Line):
    """A client program on the slave side of a pseudo-terminal; the benchmark is its
    terminal, which answers each cursor-position question (the second one column on)."""

    def __init__(self, argv, cwd):
        super().__init__()
        self.started = time.perf_counter()
        self.answered = 0
        env = dict(os.environ, TERM="xterm-256color")
        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=self.slave, stdout=self.slave,
                                     stderr=self.slave, env=env, start_new_session=True)

    def pump(self, timeout):
        alive = super().pump(timeout)
        asked = bytes(self.received).count(QUESTION)
        while self.answered < asked:
            self.answered += 1
            self.type(b"\x1b[1;%dR" % self.answered)
        return alive

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        super().close()


def ssh(port, folder, *extra):
    return Client([SSHPASS, "-p", hb.PASSWORD, SSH, "-F", "/dev/null", "-tt",
                   "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                   "-o", "HostKeyAlgorithms=ssh-ed25519", "-o", "PubkeyAuthentication=no",
                   "-o", "LogLevel=ERROR", "-p", str(port), "-l", kb.CALLER, *extra,
                   "127.0.0.1"], folder.path)


def to_menu(c):
    """Enter at each "Press [ENTER]" until the menu shows."""
    end = time.monotonic() + kb.DEADLINE
    while time.monotonic() < end:
        plain = kb.strip_ansi(bytes(c.received[c.seen:]))
        if kb.MENU in plain:
            c.seen = len(c.received)
            return
        if kb.PRESS in plain:
            c.seen = len(c.received)
            c.type(b"\r")
        elif not c.pump(0.5):
            break
    raise RuntimeError("no menu; last %r" % bytes(c.received[-500:]))


def key_to_screen(c):
    """Median seconds from a key to the next screen fully received: the scores and back."""
    to_menu(c)
    times = []
    for _ in range(KEYS):
        for key, screen in ((b"2\r", kb.PRESS), (b"\r", kb.MENU)):
            c.drain(0.05)
            t = time.perf_counter()
            c.type(key)
            c.wait_for(screen)
            times.append(time.perf_counter() - t)
    return kb.median(times)


def keys():
    folder = kb.Folder("ssh-keys")
    host = hb.Host(folder, [kb.CALLER], "--ssh", "127.0.0.1:0")
    ssh_port = int(host.wait_log(r"event=listening peer=127\.0\.0\.1:(\d+) how=ssh").group(1))
    try:
        telnet = Client([TELNET, "127.0.0.1", str(host.port)], folder.path)
        telnet.wait_for(b"Your name: ")
        telnet.type(kb.CALLER.encode() + b"\r")
        telnet.wait_for(b"Password: ")
        telnet.type(hb.PASSWORD.encode() + b"\r")
        over_telnet = key_to_screen(telnet)
        telnet.close()
        over_ssh = key_to_screen(ssh(ssh_port, folder))
    finally:
        host.stop()
        folder.remove()
    ok = kb.within(over_ssh, over_telnet, 2)
    missed.extend([] if ok else ["SSH key to next screen"])
    kb.row("SSH: key to the next screen fully received (median of %d), floor telnet" % (2 * KEYS),
           "%.2f ms" % (over_ssh * 1000), "%.2f ms" % (over_telnet * 1000),
           kb.ratio(over_ssh, over_telnet), "< 2x", met=ok)


def credits_host():
    folder = kb.Folder("ssh-credits")
    host = hb.Host(folder, [kb.CALLER], "--ssh", "127.0.0.1:0")
    port = int(host.wait_log(r"event=listening peer=127\.0\.0\.1:(\d+) how=ssh").group(1))
    times = []
    try:
        for run in range(1, RUNS + 1):
            c = ssh(port, folder)
            c.wait_for(kb.PRESS)  # the credits, whole
            times.append(time.perf_counter() - c.started)
            c.close()
            host.wait_log(r"event=end .*how=caller-hung-up", run)
        key = folder.file("KVLHOST_ED25519_KEY")
        with open(key) as f:
            secret = f.read()
    finally:
        host.stop()
        folder.remove()
    return kb.median(times), secret


def credits_floor(secret):
    times = []
    hash_ = hb.password_hash()
    for _ in range(RUNS):
        folder = kb.Folder("ssh-floor")
        key = folder.file("key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(secret)
        try:
            with kb.floor_process([FLOOR, kb.KVL, key, hash_], folder.path, True) as (port, _):
                c = ssh(port, folder)
                c.wait_for(kb.PRESS)
                times.append(time.perf_counter() - c.started)
                c.close()
        finally:
            folder.remove()
    return kb.median(times)


def main():
    for tool in (SSHPASS, SSH, TELNET):
        if not os.access(tool, os.X_OK):
            raise SystemExit("bench: %s is needed (openssh-client, sshpass, inetutils-telnet)"
                             % tool)
    hb.build_floor()
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", FLOOR,
                    os.path.join(os.path.dirname(os.path.abspath(__file__)), "ssh_floor.c"),
                    # The floor reads the password the plain way libssh still offers.
                    "-Wno-deprecated-declarations", "-lssh", "-lsodium"], check=True)
    keys()
    over_host, secret = credits_host()
    over_floor = credits_floor(secret)
    ok = kb.within(over_host, over_floor, 1.5)
    missed.extend([] if ok else ["SSH connect to credits"])
    kb.row("SSH: connect to the credits fully sent, log-in included (median of %d)" % RUNS,
           "%.1f ms" % (over_host * 1000), "%.1f ms" % (over_floor * 1000),
           kb.ratio(over_host, over_floor), "< 1.5x", met=ok)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
