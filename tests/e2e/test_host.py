"""kvlhost as a caller meets it: the real Debian telnet client in a UTF-8 tmux window of
80 x 25, against build/kvlhost listening on an ephemeral port of 127.0.0.1 in a door
folder of its own. What the client shows is read from the pane's output stream."""
import getpass
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

KVLHOST = os.path.abspath(os.environ.get("KVLHOST_BIN",
                                         os.path.join(os.path.dirname(kvltest.KVL), "kvlhost")))
TELNET = "/usr/bin/inetutils-telnet"
PASSWORD = "goblet42"
CLOSED = "Connection closed by foreign host."

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d event=(\S+)(.*)$")

# The prompts of a call and their answers; the Hit/Stand prompt is answered by `play`.
ANSWERS = {
    "Press [ENTER] to continue...": "",
    "More: (Enter) or (C)ontinue, or (N)onstop? ": "",
    "Enter your selection ==> ": "1",
    "[H]igh or [L]ow. ": "H",
    "Do you wish to see the scores (Y/N)? ": "N",
}
HIT_STAND = "[H]it, [S]tand or [Q]uit. "
ROUND = "Value for this round: $"
GOODBYE = re.compile(r"Goodbye, ([^\r\n]*)\.  Thank you for calling\.")
# What moves the balance, as the door shows it.
MONEY = {
    "account": r"Account: \$(?P<account>[\d,]+)\r",
    "value": r"Value for this round: \$(?P<value>[\d,]+)\r",
    "won": r"You just won \$(?P<won>[\d,]+)!",
    "lost": r"You just lost \$(?P<lost>[\d,]+)!",
    "joker_me": r"(?P<joker_me>You got the Joker!)",
    "joker_pc": r"(?P<joker_pc>The computer got the Joker!)",
    "tied": r"(?P<tied>You TIED!)",
}
EVENTS = re.compile("|".join(["(?P<prompt>%s)" % "|".join(
    re.escape(p) for p in [*ANSWERS, HIT_STAND]), "(?P<goodbye>%s)" % GOODBYE.pattern,
    *MONEY.values()]))
RECORD = re.compile(rb'"([^"]*)",(-?\d+),"\d\d-\d\d-\d{4}"\r\n')
# Rich enough that no run of Jokers ends a game before the test does.
CALLERS = ("Jane Caller", "Caller One", "Caller Two")
BALANCE = 90000000


class Host:
    """build/kvlhost in `folder`, its log in a file; the port it bound is read off the log."""

    def __init__(self, folder, *args, log="host.log"):
        self.folder = folder
        self.log_path = folder.file(log)
        # As root the host needs to be told it may stay root.
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen([KVLHOST, "--listen", "127.0.0.1:0",
                                          "--user", getpass.getuser(), *args],
                                         cwd=folder.path, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=log)
        m = self.wait_log("listening")
        self.port = int(re.search(r"peer=127\.0\.0\.1:(\d+)", m).group(1))

    def events(self):
        with open(self.log_path, encoding="ascii") as f:  # the log is printable ASCII only
            return [LOG_LINE.match(line.rstrip("\n")) for line in f]

    def wait_log(self, event, count=1, where=""):
        """The `count`-th log line of `event` whose fields contain `where`."""
        def found():
            lines = [m.group(0) for m in self.events()
                     if m and m.group(1) == event and where in m.group(2)]
            return lines[count - 1] if len(lines) >= count else None
        line = kvltest.wait_until(found)
        if line is None:
            with open(self.log_path) as f:
                raise AssertionError("the host never logged %s %r (%d); the log:\n%s" % (
                    event, where, count, f.read()))
        return line

    def children(self, parent=None):
        """(pid, state) of the host's calls (its child processes but the one that forks
        them), or of `parent`'s children."""
        parent = parent or self.proc.pid
        out = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    comm, rest = f.read().split("(", 1)[1].rsplit(")", 1)
            except (OSError, ValueError):
                continue
            fields = rest.split()
            if int(fields[1]) == parent and comm != kvltest.SPAWNER:
                out.append((int(pid), fields[0]))
        return out

    def descriptors(self, pid=None):
        pid = pid or self.proc.pid
        fd_dir = "/proc/%d/fd" % pid
        return {int(fd): os.readlink(os.path.join(fd_dir, fd)) for fd in os.listdir(fd_dir)}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                return self.proc.wait(timeout=kvltest.DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError("the host did not end on SIGTERM")
        return self.proc.returncode


class TelnetWindow(kvltest.CallerLine):
    """inetutils-telnet (or `client`, a shell command, once `ready` shows) in a tmux window;
    `received` is what the client wrote to the pane."""

    def __init__(self, folder, port, label, client=None, ready="Connected to 127.0.0.1."):
        self.received = b""
        self.seen = 0
        self.raw_path = folder.file("%s.pane" % label)
        open(self.raw_path, "wb").close()
        self.offset = 0
        self.tmux = kvltest.Tmux(prefix="kvlhost-%s" % label)
        self.tmux.env.update(LANG="C.UTF-8", LC_CTYPE="C.UTF-8")
        self.tmux.env.pop("LC_ALL", None)
        # The client starts on an Enter, once the pane's output goes to the file.
        client = client or "%s 127.0.0.1 %d" % (TELNET, port)
        self.tmux.start("sh -c 'read go; %s; sleep 600'" % client.replace("'", "'\\''"),
                        folder.path)
        self.tmux.run("pipe-pane", "-o", "-t", "0", "cat >> %s" % self.raw_path)
        self.tmux.send_keys("Enter")
        if ready:
            self.wait_for(ready)

    def _pump(self, timeout):
        with open(self.raw_path, "rb") as f:
            f.seek(self.offset)
            chunk = f.read()
        if not chunk:
            kvltest.time.sleep(min(timeout, 0.05))
            return True
        self.offset += len(chunk)
        self.received += chunk
        return True

    def type(self, text):
        if text:
            self.tmux.send_keys("-l", text)

    def enter(self, text=""):
        self.type(text)
        self.tmux.send_keys("Enter")

    def quit_client(self):
        """Leaves as a caller does who gives up: the escape key, then quit."""
        self.tmux.send_keys("C-]")
        self.wait_for("telnet> ")
        self.enter("quit")

    def close(self):
        self.tmux.kill()


class HostCalls(unittest.TestCase):
    def setUp(self):
        for binary in (KVLHOST, kvltest.KVL):
            self.assertTrue(os.access(binary, os.X_OK), "no %s" % binary)
        if not os.access(TELNET, os.X_OK):
            self.skipTest("no %s" % TELNET)
        self.folder = kvltest.DoorFolder(prefix="kvlhost-e2e-")
        self.addCleanup(self.folder.remove)
        self.folder.write_config(bbs="Host Board", drop="C:\\UNUSED\\DOOR.SYS",
                                 color_bulletin="BULL{NODE}.SCR", plain_bulletin="BULL{NODE}.BBS")
        self.folder.write("KVL.SCO", '"Last Champ",123000\r\n' + "".join(
            '"%s",%d,"%s"\r\n' % (name, BALANCE, time.strftime("%m-%d-%Y"))
            for name in CALLERS))
        self.scores_before = self.folder.read("KVL.SCO")
        self.windows = 0
        # Callers with records get their accounts from the sysop: a stranger cannot
        # join under a name the score file holds.
        for name in CALLERS:
            out = subprocess.run([KVLHOST, "--user", getpass.getuser(), "accounts", "add", name],
                                 cwd=self.folder.path,
                                 input="%s\n%s\n" % (PASSWORD, PASSWORD), text=True,
                                 capture_output=True, timeout=kvltest.DEADLINE)
            self.assertEqual((out.returncode, out.stdout), (0, 'Added "%s"\n' % name),
                             out.stderr)

    def start_host(self, *args, log="host.log"):
        host = Host(self.folder, *args, log=log)
        self.addCleanup(host.stop)
        return host

    def call(self, host):
        self.windows += 1
        window = TelnetWindow(self.folder, host.port, "caller%d" % self.windows)
        self.addCleanup(window.close)
        return window

    def log_in(self, window, name, new, typed=None):
        window.wait_for("Your name: ")
        window.enter(typed or name)
        if new:
            window.wait_for('"%s" is new here.  Join as a new caller (Y/N)? ' % name)
            window.enter("Y")
            window.wait_for("not shown): ")
            window.enter(PASSWORD)
            window.wait_for("The same password again: ")
            window.enter(PASSWORD)
            window.wait_for("Welcome, %s." % name)
        else:
            window.wait_for("Password: ")
            window.enter(PASSWORD)
            window.wait_for("Welcome back, %s." % name)
        return int(window.wait_for(re.compile(r"You are on node (\d)\.")).group(1))

    def play(self, window, until=None):
        """Answers the door's prompts, standing on the first Hit/Stand prompt and quitting the
        game at the next (or playing its ten rounds, when the deals bring no such prompt),
        so at least a round is settled and the game saved. Keeps the balance as the door
        shows it moving in `window.balance`, and the rounds settled in `window.settled`.
        With `until` (a prompt, or ROUND), stops when it shows and returns None; else
        returns the name the host's goodbye gives."""
        stands = 0
        window.settled = 0
        while True:
            m = window.wait_for(EVENTS)
            kind = m.lastgroup
            if kind == "goodbye":
                return GOODBYE.search(m.group(0)).group(1)
            if kind == "account":
                window.balance = int(m.group("account").replace(",", ""))
            elif kind == "value":
                window.value = int(m.group("value").replace(",", ""))
                if until == ROUND:
                    return None
            elif kind in ("won", "lost"):
                amount = int(m.group(kind).replace(",", ""))
                window.balance += amount if kind == "won" else -amount
                window.settled += 1
            elif kind == "tied":
                window.settled += 1
            elif kind in ("joker_me", "joker_pc"):
                window.balance += 2 * window.value * (1 if kind == "joker_pc" else -1)
                window.settled += 1
            elif m.group(0) == until:
                return None
            elif m.group(0) == HIT_STAND:
                window.enter("S" if stands == 0 else "Q")
                stands += 1
            else:
                window.enter(ANSWERS[m.group(0)])

    def saved(self):
        return {m.group(1).decode(): int(m.group(2))
                for m in RECORD.finditer(self.folder.read("KVL.SCO"))}

    def assertDoorHasOnlyTheSocket(self, host):
        doors = [pid for pid, _ in host.children()
                 if os.readlink("/proc/%d/exe" % pid) == kvltest.KVL]
        self.assertTrue(doors, "no door process under the host")
        hosts = set(host.descriptors().values())
        for pid in doors:
            fds = host.descriptors(pid)
            self.assertEqual({fds[0], fds[1]}, {"/dev/null"}, fds)
            # Its standard error: a pipe whose lines the host writes to its log.
            self.assertTrue(fds[2].startswith("pipe:"), fds)
            self.assertIn(fds[2], hosts)
            self.assertTrue(fds[3].startswith("socket:"), fds)
            self.assertIn(fds[3], hosts, "the caller's socket, the host's copy beside it")
            # Beyond the four, its node's lock, held for as long as the door runs, and what
            # the door opened itself (its own signal pipe).
            locks = [t for t in fds.values() if re.search(r"/NODE\d+/NODE\.LCK$", t)]
            self.assertEqual(len(locks), 1, fds)
            for fd, target in fds.items():
                if fd > 3 and target not in locks:
                    self.assertNotIn(target, hosts, "fd %d of the host in the door" % fd)
                    self.assertFalse(target.startswith("socket:"), fds)

    def test_two_hosts_on_one_folder_give_their_calls_distinct_nodes(self):
        """A second host on the same door folder (a second port, a restart beside a running
        host): its call takes a node the first host's call does not hold, each DOOR32.SYS
        stays its own call's, and a host whose whole range is held says all are busy."""
        first = self.start_host("--nodes", "1-2")
        second = self.start_host("--nodes", "1-2", log="second.log")
        one, two = self.call(first), self.call(second)
        nodes = [self.log_in(one, CALLERS[1], new=False), self.log_in(two, CALLERS[2], new=False)]
        self.play(one, until="Enter your selection ==> ")
        self.play(two, until="Enter your selection ==> ")
        self.assertEqual(sorted(nodes), [1, 2], "both hosts gave node %d" % nodes[0])
        for node, name in zip(nodes, CALLERS[1:]):
            drop = self.folder.read("NODE%d/DOOR32.SYS" % node).decode().split("\r\n")
            self.assertEqual(drop[5], name, "NODE%d/DOOR32.SYS of another call" % node)
        third = self.start_host("--nodes", "2-2", log="third.log")
        busy = self.call(third)
        # Told at the connect, or once logged in where the node is given at the log-in.
        if busy.wait_for(re.compile(r"Your name: |All nodes are busy\.")).group(0) != \
                "All nodes are busy.":
            busy.enter(CALLERS[0])
            busy.wait_for("Password: ")
            busy.enter(PASSWORD)
            busy.wait_for("All nodes are busy.")

    def test_a_caller_plays_a_round_leaves_and_comes_back_with_the_password(self):
        host = self.start_host()
        host_fds = host.descriptors()
        first = self.call(host)
        self.assertEqual(self.log_in(first, "Jane Caller", new=False), 1)
        self.assertNotIn(PASSWORD, first.text(), "the password was echoed")
        before = first.seen
        first.wait_for("Press [ENTER] to continue...")
        self.assertDoorHasOnlyTheSocket(host)
        first.seen = before
        self.assertEqual(self.play(first), "Jane Caller")
        self.assertGreater(first.settled, 0, "no round settled")
        first.wait_for(CLOSED)
        host.wait_log("end", where='how=door-ended status=0')
        self.assertEqual(self.saved()["Jane Caller"], first.balance)
        saved = self.folder.read("KVL.SCO")

        accounts = self.folder.read("KVLHOST.DB")
        self.assertNotIn(PASSWORD.encode(), accounts)
        self.assertEqual(os.stat(self.folder.file("KVLHOST.DB")).st_mode & 0o777, 0o600)
        self.assertEqual(self.folder.read("NODE1/DOOR32.SYS").split(b"\r\n")[:11], [
            b"2", b"3", b"115200", b"kvlhost", b"1", b"Jane Caller", b"Jane Caller", b"10",
            b"60", b"1", b"1"])
        self.assertEqual(self.folder.read("NODE1/KVL.CFG"), self.folder.read("KVL.CFG").replace(
            b"C:\\UNUSED\\DOOR.SYS", b"NODE1/DOOR32.SYS"))

        # Again, the name typed in another case; the account carries on.
        again = self.call(host)
        self.assertEqual(self.log_in(again, "Jane Caller", new=False, typed="jane CALLER"), 1)
        again.wait_for("Press [ENTER] to continue...")
        again.quit_client()
        host.wait_log("end", where="how=caller-hung-up status=0")
        self.assertEqual(self.folder.read("KVL.SCO"), saved)

        # Nothing left behind: no zombie, no descriptor the host did not have at the start.
        self.assertTrue(kvltest.wait_until(lambda: host.children() == []), host.children())
        self.assertTrue(kvltest.wait_until(lambda: host.descriptors() == host_fds),
                        (host.descriptors(), host_fds))
        self.assertEqual(host.stop(), 0)
        for m in host.events():
            self.assertIsNotNone(m, "a log line out of form")

    def test_two_callers_at_once_get_nodes_one_and_two_and_both_games_are_kept(self):
        host = self.start_host()
        one, two = self.call(host), self.call(host)
        self.assertEqual(self.log_in(one, "Caller One", new=False), 1)
        self.assertEqual(self.log_in(two, "Caller Two", new=False), 2)
        for window in (one, two):
            self.play(window, until=ROUND)  # both in a round at once
        for window, name in ((one, "Caller One"), (two, "Caller Two")):
            self.assertEqual(self.play(window), name)
            self.assertGreater(window.settled, 0)
        host.wait_log("end", count=2, where="how=door-ended status=0")
        saved = self.saved()
        self.assertEqual(saved["Caller One"], one.balance)
        self.assertEqual(saved["Caller Two"], two.balance)
        for name in ("BULL1.SCR", "BULL1.BBS", "BULL2.SCR", "BULL2.BBS"):
            self.assertTrue(self.folder.exists(name), "each node's bulletins: " + name)
        self.assertFalse(self.folder.exists("DPERR.LOG"))

    def test_with_one_node_a_second_caller_hears_the_nodes_are_busy_once_logged_in(self):
        host = self.start_host("--nodes", "1")
        first, second = self.call(host), self.call(host)
        # Both reach the log-in: the node is taken when a log-in succeeds.
        first.wait_for("Korvalo")
        second.wait_for("Korvalo")
        self.assertEqual(self.log_in(first, "Caller One", new=False), 1)
        second.wait_for("Your name: ")
        second.enter("Caller Two")
        second.wait_for("Password: ")
        second.enter("Newcomer")
        second.wait_for("Wrong password.")
        second.wait_for("Password: ")
        second.enter(PASSWORD)
        second.wait_for("Welcome back, Caller Two.")
        second.wait_for("All nodes are busy.  Please call again later.")
        second.wait_for(CLOSED)
        host.wait_log("busy", where='name="Caller Two"')
        # The first caller goes on as if nothing happened.
        first.wait_for("Press [ENTER] to continue...")

    def test_a_caller_who_closes_the_client_mid_round_leaves_the_scores_alone(self):
        host = self.start_host()
        window = self.call(host)
        self.log_in(window, "Jane Caller", new=False)
        self.play(window, until=ROUND)
        window.wait_for(re.compile(r"Total: \d+"))  # the cards are on the table
        window.quit_client()
        line = host.wait_log("end", where='name="Jane Caller"')
        self.assertIn("how=caller-hung-up status=0", line)
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)
        self.assertFalse(self.folder.exists("DPERR.LOG"))
        self.assertTrue(kvltest.wait_until(lambda: host.children() == []), host.children())

    def test_sigterm_hangs_up_every_call_and_the_host_ends_with_zero(self):
        host = self.start_host()
        one, two = self.call(host), self.call(host)
        self.log_in(one, "Caller One", new=False)
        self.log_in(two, "Caller Two", new=False)
        self.play(one, until=ROUND)
        self.play(two, until="Enter your selection ==> ")
        host.proc.send_signal(signal.SIGHUP)  # ignored
        host.proc.send_signal(signal.SIGTERM)
        self.assertEqual(host.proc.wait(timeout=kvltest.DEADLINE), 0)
        ends = [m.group(0) for m in host.events() if m and m.group(1) == "end"]
        self.assertEqual(len(ends), 2, ends)
        for line in ends:
            self.assertIn("how=host-hung-up status=0", line)
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)
        self.assertEqual(host.events()[-1].group(1), "stopped")
        for window in (one, two):
            window.wait_for(CLOSED)

    def test_log_in_failures_and_names_never_reach_the_log_raw(self):
        host = self.start_host()
        window = self.call(host)
        self.log_in(window, "Jane Caller", new=False)
        window.wait_for("Press [ENTER] to continue...")
        window.quit_client()
        host.wait_log("end")
        window = self.call(host)
        window.wait_for("Your name: ")
        window.enter("Jane Caller")
        for _ in range(3):
            window.wait_for("Password: ")
            window.enter("wrong\x1b[2J")
            window.wait_for("Wrong password.")
        window.wait_for("Too many wrong passwords.  Goodbye.")
        window.wait_for(CLOSED)
        host.wait_log("end", count=2)
        with open(host.log_path, "rb") as f:
            log = f.read()
        self.assertIn(b'event=wrong-password', log)
        self.assertNotIn(b"wrong", log.replace(b"wrong-password", b""))
        self.assertNotIn(PASSWORD.encode(), log)
        self.assertTrue(all(32 <= b < 127 or b == 10 for b in log), log)

class ProxiedCalls(unittest.TestCase):
    """A --proxied port behind a front on 127.0.0.1: the front's PROXY header (version 1
    or 2) names the caller, whom the log then names; a peer not trusted, or a connection
    without a header, is refused before anything of the log-in."""

    def setUp(self):
        for binary in (KVLHOST, kvltest.KVL):
            self.assertTrue(os.access(binary, os.X_OK), "no %s" % binary)
        self.folder = kvltest.DoorFolder(prefix="kvlhost-proxied-")
        self.addCleanup(self.folder.remove)
        self.host = Host(self.folder, "--proxied", "127.0.0.1:0", "--trusted-proxy", "127.0.0.1")
        self.addCleanup(self.host.stop)
        line = self.host.wait_log("listening", where="how=proxied")
        self.port = int(re.search(r"peer=127\.0\.0\.1:(\d+)", line).group(1))

    def connect(self, source="127.0.0.1"):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=kvltest.DEADLINE,
                                     source_address=(source, 0))
        self.addCleanup(s.close)
        return s

    def received(self, s, text=None):
        """What the host sends until `text` comes, or until it closes the call."""
        got = b""
        while text is None or text not in got:
            try:
                chunk = s.recv(4096)
            except ConnectionResetError:  # closed with the peer's bytes unread
                chunk = b""
            if not chunk:
                break
            got += chunk
        return got

    def test_a_header_of_either_version_names_the_caller_in_the_log(self):
        v2 = (b"\r\n\r\n\x00\r\nQUIT\n\x21\x21\x00\x24" + socket.inet_pton(socket.AF_INET6, "2001:db8::7")
              + socket.inet_pton(socket.AF_INET6, "::1") + b"\x9c\x40\x09\x11")
        for header, caller in ((b"PROXY TCP4 192.0.2.7 127.0.0.1 40000 2323\r\n", "192.0.2.7"),
                               (v2, "2001:db8::7")):
            s = self.connect()
            s.sendall(header)
            self.assertIn(b"Your name: ", self.received(s, b"Your name: "), caller)
            s.close()
            self.host.wait_log("end", where=caller + " via 127.0.0.1:")

    def test_the_recipe_of_a_tls_front_names_the_caller_behind_nginx(self):
        """docs/sysop.md's nginx stream server, TLS on its port and a version 1 header to
        the --proxied port: a TLS caller from 127.0.0.3 reaches the log-in and the log
        names 127.0.0.3 via nginx."""
        nginx_bin, modules = "/usr/sbin/nginx", "/usr/lib/nginx/modules/ngx_stream_module.so"
        for need in (nginx_bin, modules):
            self.assertTrue(os.path.exists(need), "missing: " + need)
        tls = self.folder.file("tls")
        os.mkdir(tls)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=bbs.test", "-keyout", os.path.join(tls, "key.pem"),
                        "-out", os.path.join(tls, "cert.pem")], check=True, capture_output=True)
        with socket.socket() as s:  # nginx takes no port 0: one the kernel just gave out
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with open(os.path.join(tls, "nginx.conf"), "w") as f:
            f.write("""load_module %(modules)s;
daemon off;
master_process off;
pid %(dir)s/nginx.pid;
error_log %(dir)s/nginx-error.log;
events {}
stream {
  server {
    listen 127.0.0.1:%(port)d ssl;
    ssl_certificate     %(dir)s/cert.pem;
    ssl_certificate_key %(dir)s/key.pem;
    proxy_pass 127.0.0.1:%(proxied)d;
    proxy_protocol on;
    proxy_timeout 1h;
  }
}
""" % {"modules": modules, "dir": tls, "port": port, "proxied": self.port})
        kvltest.start_nginx(self, tls, port, nginx_bin)
        context = ssl.create_default_context()
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        raw = socket.create_connection(("127.0.0.1", port), timeout=kvltest.DEADLINE,
                                       source_address=("127.0.0.3", 0))
        with context.wrap_socket(raw) as s:
            self.assertIn(b"Your name: ", self.received(s, b"Your name: "))
        self.host.wait_log("end", where="127.0.0.3 via 127.0.0.1:")

    def test_an_untrusted_peer_and_a_call_without_a_header_are_refused(self):
        s = self.connect("127.0.0.2")
        s.sendall(b"PROXY TCP4 192.0.2.9 127.0.0.1 40000 2323\r\n")
        self.assertEqual(self.received(s), b"", "an untrusted peer heard the host")
        self.host.wait_log("refused", where="how=untrusted-proxy")
        s = self.connect()
        s.sendall(b"\xff\xfd\x01Jane Caller\r\n")  # a telnet caller straight to the port
        self.assertEqual(self.received(s), b"", "a call without a header heard the host")
        self.host.wait_log("end", where="how=refused")
        self.assertNotIn("192.0.2.9", open(self.host.log_path).read())


if __name__ == "__main__":
    kvltest.main()
