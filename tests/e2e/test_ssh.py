"""kvlhost's SSH port as callers meet it: OpenSSH's ssh (its password from sshpass, or
typed) and PuTTY's plink in a UTF-8 tmux window of 80 x 25, against build/kvlhost with
--ssh on an ephemeral port of 127.0.0.1 in a door folder of its own."""
import os
import pwd
import re
import shlex
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402
import test_host  # noqa: E402
from test_host import PASSWORD, ROUND  # noqa: E402

SSH, SSHPASS, PLINK, KEYSCAN, KEYGEN = ("/usr/bin/ssh", "/usr/bin/sshpass", "/usr/bin/plink",
                                        "/usr/bin/ssh-keyscan", "/usr/bin/ssh-keygen")
FINGERPRINT = re.compile(r"(ssh-ed25519|ssh-rsa) (SHA256:[A-Za-z0-9+/]+)")
NODE = re.compile(r"You are on node (\d)\.")


class SshCalls(test_host.HostCalls):
    def setUp(self):
        for binary in (SSH, SSHPASS, PLINK, KEYSCAN, KEYGEN):
            if not os.access(binary, os.X_OK):
                self.fail("no %s: apt-get install openssh-client sshpass putty-tools" % binary)
        super().setUp()
        self.host = self.start_host("--ssh", "127.0.0.1:0")
        line = self.host.wait_log("listening", where="how=ssh")
        self.ssh_port = int(re.search(r"peer=127\.0\.0\.1:(\d+)", line).group(1))
        self.fingerprints = dict(FINGERPRINT.findall(line))
        # The client trusts the keys the port shows, as a caller who checked them would.
        # Two key types, two connections at once: the log-in slots an address has.
        scan = subprocess.run([KEYSCAN, "-t", "ed25519,rsa", "-p", str(self.ssh_port),
                               "127.0.0.1"],
                              capture_output=True, text=True, timeout=kvltest.DEADLINE)
        self.known_hosts = self.folder.file("known_hosts")
        with open(self.known_hosts, "w") as f:
            f.write(scan.stdout)

    def ssh_args(self, user, *options):
        return [SSH, "-F", "/dev/null", "-o", "UserKnownHostsFile=" + self.known_hosts,
                "-o", "StrictHostKeyChecking=yes", "-o", "PubkeyAuthentication=no",
                "-o", "LogLevel=ERROR", "-p", str(self.ssh_port), "-l", user, *options,
                "127.0.0.1"]

    def window(self, args):
        self.windows += 1
        w = test_host.TelnetWindow(self.folder, self.ssh_port, "ssh%d" % self.windows,
                                   client=" ".join(shlex.quote(a) for a in args), ready=None)
        self.addCleanup(w.close)
        return w

    def ssh(self, user, password=PASSWORD):
        return self.window([SSHPASS, "-p", password, *self.ssh_args(user, "-tt")])

    def plink(self, user, password=PASSWORD):
        return self.window([PLINK, "-ssh", "-batch", "-t", "-P", str(self.ssh_port),
                            "-hostkey", self.fingerprints["ssh-ed25519"], "-l", user,
                            "-pw", password, "127.0.0.1"])

    def join(self, name):
        """A caller with an account logs in through the dialog, then the client is killed."""
        w = self.ssh("new", "anything")
        self.log_in(w, name, new=False)
        w.wait_for("Press [ENTER] to continue...")
        self.kill_client(w)
        self.host.wait_log("end", where='name="%s"' % name)

    def clients(self, window):
        """The ssh or plink processes in the window's pane."""
        pane = int(window.tmux.run("display", "-p", "-t", "0", "#{pane_pid}").strip())
        found = []
        for pid in self.descendants(pane):
            try:
                if os.path.basename(os.readlink("/proc/%d/exe" % pid)) in ("ssh", "plink"):
                    found.append(pid)
            except OSError:
                pass
        return found

    def kill_client(self, window):
        """Kills the client in the window's pane: the caller's hang-up."""
        clients = self.clients(window)
        self.assertTrue(clients, "no client under the pane")
        for pid in clients:
            os.kill(pid, signal.SIGKILL)

    @staticmethod
    def descendants(root):
        parents = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
        out, todo = [], [root]
        while todo:
            p = todo.pop()
            kids = [c for c, pp in parents.items() if pp == p]
            out += kids
            todo += kids
        return out

    def test_fingerprints_on_the_listening_line_are_what_ssh_keyscan_sees(self):
        listed = subprocess.run([KEYGEN, "-lf", self.known_hosts], capture_output=True,
                                text=True, check=True).stdout
        seen = {("ssh-ed25519" if "(ED25519)" in row else "ssh-rsa"): row.split()[1]
                for row in listed.splitlines()}
        self.assertEqual(seen, self.fingerprints)
        self.assertEqual(set(seen), {"ssh-ed25519", "ssh-rsa"})
        for name in ("KVLHOST_ED25519_KEY", "KVLHOST_RSA_KEY"):
            self.assertEqual(os.stat(self.folder.file(name)).st_mode & 0o777, 0o600)

    def test_only_a_host_with_an_ssh_port_loads_the_ssh_part(self):
        def mapped(host):
            with open("/proc/%d/maps" % host.proc.pid) as f:
                return {os.path.basename(line.split()[-1]) for line in f if "/" in line}
        with_ssh = mapped(self.host)
        self.assertIn("kvlhost-ssh.so", with_ssh)
        self.assertTrue(any(name.startswith("libssh.so") for name in with_ssh), with_ssh)
        without = mapped(self.start_host(log="telnet-only.log"))
        self.assertFalse({n for n in without if n.startswith(("kvlhost-ssh", "libssh", "libcrypto",
                                                              "libkrb5"))}, without)

    def test_new_callers_play_a_round_and_come_back_known_over_either_client(self):
        # A name no account and no score record holds joins through the dialog, plays, and
        # comes back with the account's name and password, which skip the dialog.
        calls = 0
        for name, join, again in (("Sam Newcomer", self.ssh, self.plink),
                                  ("Kim Newcomer", self.plink, self.ssh)):
            first = join("new", "anything")
            self.assertEqual(self.log_in(first, name, new=True), 1)
            self.assertEqual(self.play(first), name)
            self.assertGreater(first.settled, 0, "no round settled")
            calls += 1
            line = self.host.wait_log("end", count=calls, where="how=door-ended status=0")
            self.assertIn('name="%s"' % name, line)
            session = self.host.wait_log("ssh-session", count=calls)
            self.assertIn("user new, ", session)
            self.assertRegex(session, r"pty \S+ 80x25")
            self.assertEqual(self.saved()[name], first.balance)

            second = again(name)
            self.assertEqual(int(second.wait_for(NODE).group(1)), 1)
            self.play(second, until=ROUND)  # the account shows just before the round's value
            # A caller who lost it all is spotted the house's $5,000 again.
            self.assertEqual(second.balance, first.balance if first.balance > 0 else 5000)
            self.assertEqual(self.play(second), name)
            calls += 1
            self.host.wait_log("end", count=calls, where="how=door-ended status=0")
            self.assertEqual(self.saved()[name], second.balance)
            self.assertIn('name="%s" detail="user %s, ' % (name, name),
                          self.host.wait_log("ssh-session", count=calls))

    def test_the_menu_and_the_card_table_show_as_on_telnet(self):
        def rows(window):
            # A telnet caller's client shows the door's code page 437 bytes as the
            # terminal sees them; the layout, not the glyphs, is what must match.
            return [re.sub(r"[^\x20-\x7e]", "#", row) for row in window.tmux.screen()[:25]]
        telnet, ssh = self.call(self.host), self.ssh("new", "anything")
        for window, name in ((telnet, "Caller One"), (ssh, "Caller Two")):
            self.log_in(window, name, new=False)
            self.play(window, until="Enter your selection ==> ")
        menus = [rows(w) for w in (telnet, ssh)]
        self.assertEqual(menus[0], menus[1])
        self.assertTrue(any("#" in row for row in menus[0]), "no box drawn")
        for window in (telnet, ssh):
            window.enter("1")
            self.play(window, until=ROUND)
            window.wait_for(re.compile(r"Total: \d+"))
            window.drain()
        tables = [rows(w) for w in (telnet, ssh)]
        # The deals differ; where the cards' frames and the labels stand does not.
        def layout(table):
            return ([re.sub(r"[^#]", " ", row).rstrip() for row in table],
                    [re.sub(r"\d[\d,]*", "9", row) for row in table if "#" not in row],
                    [row.find("Total:") for row in table])
        self.assertEqual(layout(tables[0]), layout(tables[1]))
        self.assertGreaterEqual(sum("Total:" in row for row in tables[0]), 2, tables[0])

    def test_three_wrong_passwords_end_the_call_and_forwarding_is_refused(self):
        self.join("Jane Caller")
        typed = self.window(self.ssh_args("Jane Caller", "-tt"))
        for _ in range(3):
            typed.wait_for("assword:")
            typed.enter("wrong")
        self.host.wait_log("wrong-password", count=3)
        self.assertIn('name="Jane Caller"', self.host.wait_log("end", where="how=wrong-passwords"))
        self.assertTrue(kvltest.wait_until(lambda: not self.clients(typed)), "the client stayed")

        # -L and -D: the port opens on the caller's side, and every channel through it
        # is refused.
        for option, kind in (("-L", "local"), ("-D", "dynamic")):
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                free = probe.getsockname()[1]
            forward = "%d:127.0.0.1:%d" % (free, self.host.port) if kind == "local" else str(free)
            client = subprocess.Popen([SSHPASS, "-p", PASSWORD, *self.ssh_args(
                "Jane Caller", "-N", "-o", "ExitOnForwardFailure=yes", option, forward)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            self.addCleanup(client.kill)
            conn = kvltest.wait_until(lambda: self.connect(free))
            self.assertIsNotNone(conn, "the forward never listened")
            with conn:
                if kind == "dynamic":  # SOCKS 5: no authentication, then CONNECT
                    conn.sendall(b"\x05\x01\x00")
                    self.assertEqual(conn.recv(2), b"\x05\x00")
                    conn.sendall(b"\x05\x01\x00\x01\x7f\x00\x00\x01" +
                                 self.host.port.to_bytes(2, "big"))
                conn.settimeout(kvltest.DEADLINE)
                answer = b""
                while True:
                    chunk = conn.recv(100)
                    if not chunk:
                        break
                    answer += chunk
                self.assertNotIn(b"Korvalo", answer)
            self.host.wait_log("ssh-refused",
                               where="direct-tcpip 127.0.0.1:%d" % self.host.port,
                               count=1 if kind == "local" else 2)
            client.kill()
            client.wait()
        # -R asks the host to listen for it: refused at once.
        rc = subprocess.run([SSHPASS, "-p", PASSWORD, *self.ssh_args(
            "Jane Caller", "-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:1")],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=kvltest.DEADLINE)
        self.assertNotEqual(rc.returncode, 0)
        self.host.wait_log("ssh-refused", where="tcpip-forward")

    def test_ssh_log_ins_hold_the_addresss_log_in_slots_as_telnet_ones_do(self):
        for name in ("Sam Slot", "Kim Slot"):  # two an address, each named
            w = self.ssh("new", "anything")
            w.wait_for("Your name: ")
            w.enter(name)
            w.wait_for('"%s" is new here.' % name)
        telnet = self.call(self.host)
        telnet.wait_for("The board is busy.  Please call again later.")
        self.host.wait_log("busy")

    @staticmethod
    def connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            return None

    def test_a_hang_up_mid_round_leaves_the_scores_alone(self):
        window = self.ssh("new", "anything")
        self.log_in(window, "Jane Caller", new=False)
        self.play(window, until=ROUND)
        window.wait_for(re.compile(r"Total: \d+"))  # the cards are on the table
        self.kill_client(window)
        line = self.host.wait_log("end", where='name="Jane Caller"')
        self.assertIn("how=caller-hung-up status=0", line)
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)
        self.assertFalse(self.folder.exists("DPERR.LOG"))
        self.assertTrue(kvltest.wait_until(lambda: self.host.children() == []),
                        self.host.children())

    def test_sigterm_ends_every_ssh_call_with_the_goodbye(self):
        one, two = self.ssh("new", "anything"), self.ssh("new", "anything")
        self.log_in(one, "Caller One", new=False)
        self.log_in(two, "Caller Two", new=False)
        self.play(one, until=ROUND)
        self.play(two, until="Enter your selection ==> ")
        self.host.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.host.proc.wait(timeout=kvltest.DEADLINE), 0)
        for window, name in ((one, "Caller One"), (two, "Caller Two")):
            window.wait_for("Goodbye, %s.  Thank you for calling." % name)
        ends = [m.group(0) for m in self.host.events()
                if m and m.group(1) == "end" and "name=" in m.group(2)]
        self.assertEqual(len(ends), 2, ends)
        for line in ends:
            self.assertIn("how=host-hung-up status=0", line)
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)


class Privileges(unittest.TestCase):
    """Started as root, the host gives root up once its ports are open."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root")
        self.folder = kvltest.DoorFolder(prefix="kvlhost-root-")
        self.addCleanup(self.folder.remove)
        os.chown(self.folder.path, 0, 0)

    def start(self, *args, binary=test_host.KVLHOST, **as_user):
        log = self.folder.file("host.log")
        with open(log, "wb") as f:
            proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0",
                                     "--ssh", "127.0.0.1:0", *args], cwd=self.folder.path,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=f, **as_user)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc, log

    def fingerprints(self, proc, log):
        """The host keys on the SSH port's listening line; the host is then ended."""
        def listening():
            with open(log) as f:
                return next((line for line in f if "event=listening" in line
                             and "how=ssh" in line), None)
        line = kvltest.wait_until(lambda: listening() or proc.poll() is not None)
        with open(log) as f:
            self.assertIsInstance(line, str, "no SSH port came up: " + f.read())
        proc.terminate()
        self.assertEqual(proc.wait(timeout=kvltest.DEADLINE), 0)
        return dict(FINGERPRINT.findall(line))

    def test_root_runs_as_the_user_named_and_refuses_a_folder_root_owns_without_one(self):
        proc, log = self.start()
        self.assertEqual(proc.wait(timeout=kvltest.DEADLINE), 1)
        with open(log) as f:
            self.assertIn("--user", f.read())
        proc, log = self.start("--user", "nobody")

        def uids():
            with open(log) as f:
                if "running as nobody" not in f.read():
                    return None
            with open("/proc/%d/status" % proc.pid) as f:
                return [line.split()[1:] for line in f if line.startswith(("Uid:", "Gid:"))]
        found = kvltest.wait_until(uids)
        self.assertIsNotNone(found, "the host never said it runs as nobody")
        nobody = pwd.getpwnam("nobody")
        self.assertEqual(found, [[str(nobody.pw_uid)] * 4, [str(nobody.pw_gid)] * 4])
        proc.terminate()
        self.assertEqual(proc.wait(timeout=kvltest.DEADLINE), 0)


    def test_what_a_root_start_makes_is_the_folder_owners_who_starts_it_next(self):
        nobody = pwd.getpwnam("nobody")
        os.chown(self.folder.path, nobody.pw_uid, nobody.pw_gid)
        kvltest.for_any_user(kvltest.KVL)  # the door beside the host, as the host looks for it
        binary = kvltest.for_any_user(test_host.KVLHOST)
        # and its SSH part, beside it as in a door folder
        kvltest.for_any_user(os.path.join(os.path.dirname(test_host.KVLHOST), "kvlhost-ssh.so"))
        made = self.fingerprints(*self.start(binary=binary))
        self.assertEqual(set(made), {"ssh-ed25519", "ssh-rsa"})
        for name in ("KVLHOST_ED25519_KEY", "KVLHOST_RSA_KEY", "KVLHOST.DB"):
            st = os.stat(self.folder.file(name))
            self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o777),
                             (nobody.pw_uid, nobody.pw_gid, 0o600), name)
        again = self.fingerprints(*self.start(binary=binary, user=nobody.pw_uid,
                                              group=nobody.pw_gid, extra_groups=[]))
        self.assertEqual(again, made)


# The telnet cases are test_host's own; here only what comes over SSH.
for _name in [n for n in dir(test_host.HostCalls) if n.startswith("test_")]:
    if not hasattr(SshCalls, _name) or getattr(SshCalls, _name) is getattr(test_host.HostCalls,
                                                                           _name):
        setattr(SshCalls, _name, None)

if __name__ == "__main__":
    kvltest.main()
