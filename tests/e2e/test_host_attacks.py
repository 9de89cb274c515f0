"""kvlhost attacked on loopback as a stranger would: idle connections holding the log-in,
guessers from one address and from many, a name the score file holds, a flood of
registrations, a crowd at the password prompt, and signals. Strangers are plain TCP
scripts bound to addresses of 127.0.0.0/8; the real caller is inetutils-telnet in tmux.
Figures go to the reliability report (attacks.json)."""
import getpass
import os
import pwd
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402
from test_host import CLOSED, KVLHOST, PASSWORD, TELNET, Host, TelnetWindow  # noqa: E402

TELNET_COMMAND = re.compile(rb"\xff[\xfb-\xfe].|\xff[\xf0-\xfa]")
BUSY = "The board is busy.  Please call again later."


class Stranger:
    """A script on a TCP connection from `source`: what it reads, telnet commands taken out."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", port))
        self.text = b""
        self.seen = 0
        self.eof = False

    def _read(self, timeout):
        self.sock.settimeout(max(0.01, timeout))
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return
        except OSError:
            chunk = b""
        if not chunk:
            self.eof = True
        self.text += TELNET_COMMAND.sub(b"", chunk)

    def wait_for(self, *texts, deadline=kvltest.DEADLINE):
        """The first of `texts` to come after the last one found; None when the line closed
        or the deadline passed first."""
        end = time.monotonic() + deadline
        while True:
            found = [(self.text.find(t.encode(), self.seen), t) for t in texts]
            found = [(i, t) for i, t in found if i >= 0]
            if found:
                i, t = min(found)
                self.seen = i + len(t)
                return t
            if self.eof or time.monotonic() >= end:
                return None
            self._read(end - time.monotonic())

    def closed(self, deadline=kvltest.DEADLINE):
        end = time.monotonic() + deadline
        while not self.eof and time.monotonic() < end:
            self._read(end - time.monotonic())
        return self.eof

    def send(self, text):
        try:
            self.sock.sendall(text.encode())
        except OSError:
            self.eof = True

    def close(self):
        self.sock.close()


class Guesser(threading.Thread):
    """Calls again and again from the addresses given in turn, trying wrong passwords for
    `name`; counts the wrong tries the host answered."""

    def __init__(self, port, name, sources):
        super().__init__(daemon=True)
        self.port, self.name, self.sources = port, name, sources
        self.wrong = 0
        self.stop = threading.Event()

    def run(self):
        turn = 0
        while not self.stop.is_set():
            s = Stranger(self.port, self.sources[turn % len(self.sources)])
            turn += 1
            try:
                if s.wait_for("Your name: ", deadline=5):
                    s.send(self.name + "\r\n")
                    while not self.stop.is_set() and s.wait_for("Password: ", deadline=60):
                        s.send("guess%04d\r\n" % self.wrong)
                        if s.wait_for("Wrong password.", deadline=60) is None:
                            break
                        self.wrong += 1
            finally:
                s.close()


class HostAttacks(unittest.TestCase):
    def setUp(self):
        for binary in (KVLHOST, kvltest.KVL, TELNET):
            if not os.access(binary, os.X_OK):
                self.skipTest("no %s" % binary)
        self.folder = kvltest.DoorFolder(prefix="kvlhost-attack-")
        self.addCleanup(self.folder.remove)
        self.folder.write_config(bbs="Host Board")
        self.folder.write("KVL.SCO", '"Last Champ",123000\r\n"Jane Caller",90000000,"%s"\r\n'
                          '"Bob\'s",7777000,"%s"\r\n"SysOp",500,"%s"\r\n'
                          % ((time.strftime("%m-%d-%Y"),) * 3))
        for name in ("Jane Caller", "Bob's"):
            self.accounts("add", name, typed="%s\n%s\n" % (PASSWORD, PASSWORD))
        self.figures = {}

    def tearDown(self):
        if self.figures:
            kvltest.save_figures("attacks.json", self.figures)

    def accounts(self, *args, typed="", user=getpass.getuser()):
        """`kvlhost accounts ...` in the door folder, as the host there runs (or, with
        `user` None, as root without --user: as the folder's owner)."""
        out = subprocess.run([KVLHOST, *(["--user", user] if user else []), "accounts", *args],
                             cwd=self.folder.path, input=typed, text=True,
                             capture_output=True, timeout=kvltest.DEADLINE)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def start_host(self, *args):
        host = Host(self.folder, *args)
        self.addCleanup(host.stop)
        return host

    def stranger(self, host, source="127.0.0.1"):
        s = Stranger(host.port, source)
        self.addCleanup(s.close)
        return s

    def telnet(self, host, label):
        window = TelnetWindow(self.folder, host.port, label)
        self.addCleanup(window.close)
        return window

    def log_in(self, window, name="Jane Caller"):
        """The real caller's log-in: the seconds from the password's Enter to the welcome."""
        window.wait_for("Your name: ")
        window.enter(name)
        window.wait_for("Password: ")
        start = time.monotonic()
        window.enter(PASSWORD)
        window.wait_for("Welcome back, %s." % name, deadline=kvltest.DEADLINE + 30)
        seconds = time.monotonic() - start
        node = int(window.wait_for(re.compile(r"You are on node (\d)\.")).group(1))
        return seconds, node

    def test_idle_connections_from_one_and_from_forty_addresses_leave_a_real_caller_in(self):
        host = self.start_host("--logins", "40")
        # Four idle connections from one address: two log-in slots are its own.
        idle = [self.stranger(host) for _ in range(4)]
        # The two oldest gave theirs up to the two newest, with a line saying why.
        for s in idle[:2]:
            self.assertEqual(s.wait_for(BUSY), BUSY)
            self.assertTrue(s.closed())
        for s in idle[2:]:
            self.assertEqual(s.wait_for("Your name: "), "Your name: ")
        window = self.telnet(host, "real1")
        _, node = self.log_in(window)
        self.assertEqual(node, 1)
        window.wait_for("Press [ENTER] to continue...")
        # Forty idle connections from forty addresses take every slot; the real caller's
        # connection takes the oldest one's.
        crowd = [self.stranger(host, "127.0.3.%d" % (i + 1)) for i in range(40)]
        for s in crowd:
            self.assertEqual(s.wait_for("Your name: "), "Your name: ")
        second = self.telnet(host, "real2")
        seconds, node = self.log_in(second)
        self.assertEqual(node, 2)
        gave_up = [i for i, s in enumerate(crowd) if s.closed(deadline=0.05)]
        self.assertEqual(len(gave_up), 1, "one idle connection gives up its slot")
        self.assertIn(BUSY.encode(), crowd[gave_up[0]].text)
        # With every slot held by a caller who typed a name, a new one hears the board is
        # busy and is closed.
        crowd.append(self.stranger(host, "127.0.3.100"))  # the slot the real caller left
        self.assertEqual(crowd[-1].wait_for("Your name: "), "Your name: ")
        for s in crowd:
            if not s.eof:
                s.send("Nobody Here\r\n")
        for s in crowd:
            if not s.eof:
                s.wait_for("Join as a new caller (Y/N)? ")
        late = self.stranger(host, "127.0.3.200")
        self.assertEqual(late.wait_for(BUSY, "Your name: "), BUSY)
        self.assertTrue(late.closed())
        host.wait_log("busy")
        self.figures["idle_connections"] = {"from_one_address": 4, "from_forty_addresses": 40,
                                            "real_caller_log_in_seconds": round(seconds, 2)}

    def test_callers_refused_as_busy_that_keep_sending_cost_the_host_no_core(self):
        host = self.start_host("--logins", "1")
        holder = self.stranger(host)
        holder.wait_for("Your name: ")
        holder.send("Nobody Here\r\n")  # the one slot, held by a caller who typed a name
        holder.wait_for("Join as a new caller (Y/N)? ")
        stop = threading.Event()
        refused = [0]

        def flood(source):
            junk = b"x" * 65536
            if not stop.is_set():  # one call each, sending for the whole attack
                s = socket.socket()
                s.bind((source, 0))
                s.connect(("127.0.0.1", host.port))
                s.setblocking(False)
                got = b""
                # Keeps sending until the host closes; reads what it says.
                while not stop.is_set():
                    try:
                        s.send(junk)
                    except BlockingIOError:
                        pass
                    except OSError:
                        break
                    try:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        got += chunk
                    except BlockingIOError:
                        pass
                    except OSError:
                        break
                if BUSY.encode() in TELNET_COMMAND.sub(b"", got):
                    refused[0] += 1
                s.close()

        def cpu():
            with open("/proc/%d/stat" % host.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        seconds = 5
        before, start = cpu(), time.monotonic()
        threads = [threading.Thread(target=flood, args=("127.0.6.%d" % (i + 1),), daemon=True)
                   for i in range(8)]
        for t in threads:
            t.start()
        time.sleep(seconds)  # the length of the attack, not a wait for a condition
        used, wall = cpu() - before, time.monotonic() - start
        stop.set()
        for t in threads:
            t.join()
        self.assertGreater(refused[0], 0, "no caller heard the board is busy")
        # A host that read every refused caller's bytes as they came spun a core.
        self.assertLess(used, wall / 2, "the host's CPU seconds in %.1f s" % wall)
        self.figures["busy_senders"] = {"connections": 8, "seconds": round(wall, 1),
                                        "refused": refused[0], "host_cpu_seconds": used}

    def test_a_guesser_at_the_callers_address_does_not_keep_the_right_password_out(self):
        host = self.start_host()
        guesser = Guesser(host.port, "Jane Caller", ["127.0.0.1"])
        guesser.start()
        self.addCleanup(guesser.stop.set)
        self.assertTrue(kvltest.wait_until(lambda: guesser.wrong >= 4, deadline=60),
                        guesser.wrong)
        window = self.telnet(host, "real")
        seconds, _ = self.log_in(window)
        tried = guesser.wrong
        # The guesser's next tries wait at most 30 s: the caller got in within that.
        self.assertLessEqual(seconds, 30 + 5)
        guesser.stop.set()
        self.figures["guesser_at_the_same_address"] = {
            "wrong_tries_before": tried, "right_password_in_seconds": round(seconds, 2)}

    def test_guesses_from_rotating_addresses_are_slowed_per_name(self):
        host = self.start_host()
        seconds = 20
        guessers = [Guesser(host.port, "Jane Caller",
                            ["127.0.4.%d" % (k * 16 + i + 1) for k in range(15)])
                    for i in range(16)]
        for g in guessers:
            g.start()
            self.addCleanup(g.stop.set)
        time.sleep(seconds)  # the length of the attack, not a wait for a condition
        tried = sum(g.wrong for g in guessers)
        for g in guessers:
            g.stop.set()
        # 16 at once find the name without wrong tries; after theirs it waits 30 s.
        self.assertGreaterEqual(tried, 1)
        self.assertLessEqual(tried, 2 * 16, "guesses in %d s" % seconds)
        self.figures["rotating_guessers"] = {"connections": 16, "seconds": seconds,
                                             "guesses": tried,
                                             "per_minute": round(tried * 60 / seconds)}

    def test_one_identity_with_the_score_file(self):
        host = self.start_host()
        window = self.telnet(host, "bob")
        window.wait_for("Your name: ")
        window.enter("sysop")  # a record of KVL.SCO without an account: no one's to join
        window.wait_for("That name is taken on this board.")
        window.wait_for("Your name: ")
        window.enter('Bob"s')  # the door stores " as '
        window.wait_for("Password: ")
        window.enter(PASSWORD)
        window.wait_for("Welcome back, Bob's.")
        # The door plays on the record of that name: its balance is the round's account.
        prompts = re.compile(r"(Press \[ENTER\] to continue\.\.\.|More: \(Enter\)|"
                             r"Enter your selection ==> |Account: \$([\d,]+))")
        while True:
            m = window.wait_for(prompts)
            if m.group(2):
                break
            window.enter("1" if m.group(1).startswith("Enter your") else "")
        self.assertEqual(m.group(2), "7,777,000")
        self.assertEqual(self.folder.read("NODE1/DOOR32.SYS").split(b"\r\n")[5], b"Bob's")
        listed = self.accounts("list")
        self.assertEqual([l.split("  ")[0] for l in listed.splitlines()[1:]],
                         ["Bob's", "Jane Caller"])

    def test_accounts_commands_run_as_root_leave_the_database_the_hosts(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        # A fresh board whose folder belongs to the account its host runs as.
        os.remove(self.folder.file("KVLHOST.DB"))
        nobody = pwd.getpwnam("nobody")
        os.chown(self.folder.path, nobody.pw_uid, nobody.pw_gid)
        self.accounts("add", "Jane Caller", typed="%s\n%s\n" % (PASSWORD, PASSWORD), user=None)
        made = os.stat(self.folder.file("KVLHOST.DB"))
        self.assertEqual((made.st_uid, made.st_gid), (nobody.pw_uid, nobody.pw_gid))
        self.assertIn("Jane Caller", self.accounts("list", user="nobody"))

    def test_a_thousand_registrations_in_a_minute_from_one_address_give_three(self):
        host = self.start_host()
        attempts, joined, refused, busy = [0], [], [0], [0]
        start = time.monotonic()

        def register(first):
            n = first
            while attempts[0] < 1000 and time.monotonic() < start + 60:
                attempts[0] += 1
                s = Stranger(host.port)
                try:
                    if s.wait_for("Your name: ", BUSY) == BUSY:
                        busy[0] += 1  # the other thread's last call still holds its slot
                        continue
                    s.send("Reg %d\r\n" % n)
                    n += 2
                    said = s.wait_for("(Y/N)? ", "No more new callers", BUSY)
                    if said == "No more new callers":
                        refused[0] += 1
                        continue
                    if said == BUSY:  # a call that had typed no name yet gave its slot up
                        busy[0] += 1
                        continue
                    s.send("Y\r\n")
                    s.wait_for("not shown): ")
                    s.send(PASSWORD + "\r\n")
                    s.wait_for("again: ")
                    s.send(PASSWORD + "\r\n")
                    # Both threads past the count at once: the second is refused at the insert.
                    said = s.wait_for("Welcome, ", "No more new callers")
                    if said == "Welcome, ":
                        joined.append(n)
                    elif said:
                        refused[0] += 1
                finally:
                    s.close()

        threads = [threading.Thread(target=register, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        seconds = time.monotonic() - start
        self.assertEqual(len(joined), 3)
        # Every attempt was answered: let in, refused as one too many, or the board busy.
        self.assertEqual(len(joined) + refused[0] + busy[0], attempts[0],
                         (attempts, refused, busy))
        names = [l for l in self.accounts("list").splitlines() if l.startswith("Reg ")]
        self.assertEqual(len(names), 3, names)
        host.stop()
        # A line a minute for each kind of repeated event, not one per connect.
        lines = [m for m in host.events() if m]
        connects = [m for m in lines if m.group(1) == "connect"]
        self.assertLess(len(connects), 10, len(connects))
        self.assertTrue(any("more connect events from 127.0.0.1" in m.group(2) for m in connects))
        self.figures["registration_flood"] = {"attempts": attempts[0], "joined": len(joined),
                                              "refused": refused[0], "busy": busy[0],
                                              "seconds": round(seconds, 1),
                                              "log_lines": len(lines)}

    def test_ninety_nine_log_ins_at_once_hash_two_at_a_time(self):
        host = self.start_host("--logins", "100", "--hashers", "2")
        crowd = [self.stranger(host, "127.0.5.%d" % (i + 1)) for i in range(99)]
        for s in crowd:
            self.assertEqual(s.wait_for("Your name: "), "Your name: ")
            s.send("Jane Caller\r\n")
        for s in crowd:
            self.assertEqual(s.wait_for("Password: "), "Password: ")
        for s in crowd:
            s.send("not-her-password\r\n")
        peak = [0]

        def sample():
            # Proportional sizes: the pages a fork shares are counted once in all.
            total = kvltest.family_pss_kb(host.proc.pid)
            peak[0] = max(peak[0], total)
            return len([m for m in host.events() if m and m.group(1) == "wrong-password"]) == 99
        self.assertTrue(kvltest.wait_until(sample, deadline=120, step=0.02))
        # The figure for the report; the bound is bench/host_memory.py's, beside its floor.
        self.figures["log_ins_at_once"] = {"log_ins": 99, "hashers": 2, "peak_pss_kb": peak[0]}

    def test_each_signal_ends_the_host_cleanly_with_no_orphan(self):
        ended = []
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                    signal.SIGALRM, signal.SIGPROF, signal.SIGIO, signal.SIGPWR,
                    signal.SIGRTMIN):
            host = Host(self.folder)
            try:
                playing, waiting = self.stranger(host), self.stranger(host)
                playing.wait_for("Your name: ")
                playing.send("Jane Caller\r\n")
                playing.wait_for("Password: ")
                playing.send(PASSWORD + "\r\n")
                self.assertEqual(playing.wait_for("You are on node 1."), "You are on node 1.")
                self.assertEqual(waiting.wait_for("Your name: "), "Your name: ")
                calls = kvltest.children(host.proc.pid)
                self.assertEqual(len(calls), 2, calls)
                calls = kvltest.children(host.proc.pid, spawner=True)
                self.assertEqual(len(calls), 3, calls)  # and the process that forks them
                host.proc.send_signal(sig)
                self.assertEqual(host.proc.wait(timeout=kvltest.DEADLINE), 0, sig)
                self.assertTrue(kvltest.wait_until(
                    lambda: not any(os.path.exists("/proc/%d" % p) for p in calls)), sig)
                self.assertTrue(playing.closed() and waiting.closed())
                self.assertEqual(host.events()[-1].group(1), "stopped")
                ended.append(signal.Signals(sig).name)
            finally:
                host.stop()
        self.figures["host_signals"] = ended


if __name__ == "__main__":
    kvltest.main()
