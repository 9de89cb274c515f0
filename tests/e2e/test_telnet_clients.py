"""Today's callers: the real telnet clients of Debian in an 80 x 25 tmux window under a
UTF-8 locale, connected through a stand-in BBS (tests/support/standin_bbs.py) that hands
the socket to the door in DOOR32.SYS and negotiates nothing itself. The sysop's console is
the door's terminal in a tmux window of its own. With the caller's mode left to `auto`,
the caller's rows 1 to 23 must read as the sysop's do on every screen."""
import os
import re
import shlex
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "support", "standin_bbs.py")
CLIENTS = {"inetutils": "/usr/bin/inetutils-telnet", "netkit": "/usr/bin/telnet-ssl",
           # A raw TCP caller on a terminal left in line mode, as nc is.
           "raw": "/usr/bin/socat - TCP:127.0.0.1:%s"}
PROMPTS = {"inetutils": "telnet>", "netkit": "telnet-ssl>"}  # after the escape key
UTF8 = "C.UTF-8"

PRESS = "Press [ENTER] to continue..."
MENU = "Enter your selection ==>"
ROUND = "Value for this round: $1,000"
LISTING = "Korvalo Scores"


class Recorder:
    """A relay between the client and the stand-in BBS on 127.0.0.1 that keeps every byte
    the door sent, and every byte the client sent."""

    def __init__(self, port):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.target = port
        self.sent = self.typed = b""
        self.lock = threading.Lock()
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        client, _ = self.listener.accept()
        door = socket.create_connection(("127.0.0.1", self.target))
        back = threading.Thread(target=self.pump, args=(client, door, False), daemon=True)
        back.start()
        self.pump(door, client, True)
        back.join()
        client.close()
        door.close()

    def pump(self, src, dst, keep):
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if not data:
                for s in (src, dst):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                return
            with self.lock:
                if keep:
                    self.sent += data
                else:
                    self.typed += data
            dst.sendall(data)

    def received(self):
        with self.lock:
            return self.sent

    def client_sent(self):
        with self.lock:
            return self.typed

    def close(self):
        self.listener.close()


class TelnetClients(unittest.TestCase):
    def setUp(self):
        if not os.access(kvltest.KVL, os.X_OK):
            self.fail("no kvl binary at %s" % kvltest.KVL)
        self.folder = kvltest.DoorFolder(prefix="kvl-telnet-")
        self.addCleanup(self.folder.remove)
        self.folder.write_config(bbs="Main Board", drop="DOOR32.SYS")

    def start_call(self, client, *door_args, record=False):
        """The sysop's window runs the stand-in BBS (and so the door's console), the
        caller's window the telnet client; both 80 x 25 in a UTF-8 locale."""
        program = CLIENTS[client].split()[0]
        if not os.access(program, os.X_OK):
            self.skipTest("no %s" % program)  # else its window closes at once, empty
        self.sysop = kvltest.Tmux("kvl-sysop")
        self.caller = kvltest.Tmux("kvl-caller")
        for t in (self.sysop, self.caller):
            t.env.update(LC_ALL=UTF8, LANG=UTF8)
            self.addCleanup(t.kill)
        port_file = self.folder.file("port")
        bbs = " ".join(shlex.quote(a) for a in (
            "python3", STANDIN, port_file, self.folder.path, kvltest.KVL, *door_args))
        self.sysop.start("sh -c %s" % shlex.quote(bbs + "; sleep 600"), self.folder.path)
        port = kvltest.wait_until(lambda: self.folder.exists("port") and self.folder.read("port"))
        self.assertTrue(port, "the stand-in BBS never listened")
        if record:
            self.recorder = Recorder(int(port))
            self.addCleanup(self.recorder.close)
            port = str(self.recorder.port).encode()
        command = CLIENTS[client]
        command = command % port.decode() if "%s" in command else "%s 127.0.0.1 %s" % (
            command, port.decode())
        self.caller.start(command + "; sleep 600", self.folder.path)

    def rows(self, tmux):
        return (tmux.screen() + [""] * 25)[:25]

    def assertSameScreen(self, marker):
        """Both show `marker`, and then the caller's rows 1 to 23 read as the sysop's."""
        self.caller.wait_for(marker)
        self.sysop.wait_for(marker)
        same = kvltest.wait_until(lambda: self.rows(self.caller)[:23] == self.rows(self.sysop)[:23])
        if not same:
            self.fail("the caller's screen differs from the sysop's at %r:\n%s\n---\n%s" % (
                marker, "\n".join(self.rows(self.caller)[:23]),
                "\n".join(self.rows(self.sysop)[:23])))

    def caller_row_with(self, text):
        rows = self.caller.wait_for(text)
        return next(row for row in rows if text in row)

    def type(self, text):
        self.caller.send_keys("-l", text)

    def enter(self):
        """Enter, and the caller's screen moves on from what it showed."""
        before = self.rows(self.caller)
        self.caller.send_keys("Enter")
        self.assertTrue(kvltest.wait_until(lambda: self.rows(self.caller) != before),
                        "the screen stayed as it was after Enter")

    def to_the_menu(self, compare=True):
        check = self.assertSameScreen if compare else self.caller.wait_for
        check("Presents...")
        self.enter()
        # The title, a greeting for a new account, then the menu.
        while True:
            rows = kvltest.wait_until(lambda: (lambda r: r if any(
                PRESS in x or MENU in x for x in r) else None)(self.rows(self.caller)))
            self.assertTrue(rows, "neither a pause nor the menu")
            marker = MENU if any(MENU in x for x in rows) else PRESS
            check(marker)
            if marker == MENU:
                break
            self.enter()

    def play_through_the_screens(self, client):
        self.start_call(client)
        self.to_the_menu()
        # Each key shows once, and Backspace erases.
        self.type("2x")
        kvltest.wait_until(lambda: self.caller_row_with(MENU).endswith("x"))
        self.assertTrue(self.caller_row_with(MENU).endswith("==> 2x"),
                        "each key shows once: %r" % self.caller_row_with(MENU))
        self.caller.send_keys("BSpace")
        kvltest.wait_until(lambda: self.caller_row_with(MENU).endswith("==> 2"))
        self.assertTrue(self.caller_row_with(MENU).endswith("==> 2"),
                        "Backspace did not erase: %r" % self.caller_row_with(MENU))
        self.enter()
        self.assertSameScreen(LISTING)
        self.enter()
        self.assertSameScreen(MENU)
        self.type("1")
        self.enter()
        self.assertSameScreen(ROUND)

    def ctrl_c_twice_in_line_mode(self, client):
        """Ctrl-C in line mode sends IP and DO TIMING-MARK, and the client throws away
        what the door sends until the mark comes back: both marks must come back."""
        self.start_call(client, record=True)
        self.to_the_menu(compare=False)
        self.caller.send_keys("C-]")
        self.caller.wait_for(PROMPTS[client])
        self.type("mode line")
        self.caller.send_keys("Enter")
        # The Ctrl-Cs must reach the client in its session: while it still reads its own
        # commands they stop at its prompt. A line the door answers (an unknown choice
        # draws the menu again) shows the client is back; a line its prompt took instead is
        # killed, and an empty line takes the client back.
        for _ in range(4):
            before = len(self.recorder.received())
            self.type("x")
            self.caller.send_keys("Enter")
            if kvltest.wait_until(lambda: MENU.encode() in self.recorder.received()[before:], 5):
                break
            self.caller.send_keys("C-u")
            self.caller.send_keys("Enter")
        else:
            self.fail("the client never went back to the session:\n%s"
                      % "\n".join(self.rows(self.caller)))
        self.caller.send_keys("C-c")
        self.caller.send_keys("C-c")
        # A client that sends an interrupt also flushes what was typed ahead on its
        # terminal: a line typed before it has done so never leaves it, so it is typed
        # again until the listing shows (a line that left reached the door).
        for _ in range(4):
            self.type("2")
            self.caller.send_keys("Enter")
            if kvltest.wait_until(lambda: any(LISTING in row for row in self.rows(self.caller)), 5):
                break
        self.caller.wait_for(LISTING)
        self.sysop.wait_for(LISTING)
        # The door answered every timing mark asked (a client still waiting for the first
        # answer sends no second one).
        asked = len(re.findall(rb"\xff\xfd\x06", self.recorder.client_sent()))
        self.assertGreaterEqual(asked, 1)
        self.assertEqual(
            len(re.findall(rb"\xff[\xfb\xfc]\x06", self.recorder.received())), asked)

    def test_inetutils_in_line_mode_shows_each_answer_once(self):
        """`mode line`: the client refuses the door's echo and shows the keys itself, so the
        door sends nothing back for them; Backspace is the client's own editing."""
        self.start_call("inetutils", record=True)
        self.to_the_menu(compare=False)
        self.caller.send_keys("C-]")
        self.caller.wait_for(PROMPTS["inetutils"])
        self.type("mode line")
        self.caller.send_keys("Enter")
        self.caller.wait_for(MENU)
        self.type("2x")
        self.caller.send_keys("BSpace")
        self.caller.send_keys("Enter")
        self.caller.wait_for(LISTING)
        sent = self.recorder.received()
        prompt = sent.rfind(b"==> ", 0, sent.find(b"Korvalo Scores"))
        self.assertGreaterEqual(prompt, 0, sent[-300:])
        # What the door sent between its prompt and the listing's clear, colours and
        # telnet answers aside: the Enter's line end alone.
        between = sent[prompt + 4:sent.find(b"\x1b[2J", prompt)]
        between = re.sub(rb"\x1b\[[0-9;]*[A-Za-z]|\xff[\xfb-\xfe].", b"", between)
        self.assertEqual(between, b"\r\n", "the door echoed: %r" % sent[prompt:][:80])

    def test_a_cp437_caller_erases_with_127(self):
        """tmux's Backspace sends 127, as PuTTY's does: it erases in code page 437 too."""
        self.start_call("inetutils", "--caller=cp437")
        self.to_the_menu(compare=False)
        self.type("2x")
        self.assertTrue(kvltest.wait_until(lambda: "==> 2x" in self.caller_row_with(MENU)))
        self.caller.send_keys("BSpace")
        self.assertTrue(kvltest.wait_until(lambda: "==> 2x" not in self.caller_row_with(MENU)),
                        "127 did not erase: %r" % self.caller_row_with(MENU))
        self.caller.send_keys("Enter")
        self.caller.wait_for(LISTING)

    def test_inetutils_telnet_caller_sees_the_sysops_screens(self):
        self.play_through_the_screens("inetutils")

    def test_netkit_telnet_caller_sees_the_sysops_screens(self):
        self.play_through_the_screens("netkit")

    def test_a_raw_caller_on_a_utf8_terminal_gets_utf8_from_its_first_enter(self):
        """Its terminal's answers to the probe wait in the line discipline until Enter:
        the credits go out in code page 437, and the Enter, a bare line feed that comes
        after the late answers, both moves the call on and turns it to UTF-8."""
        self.start_call("raw")
        self.caller.wait_for("Presents...")
        self.enter()
        self.assertSameScreen(PRESS)

    def test_inetutils_ctrl_c_twice_in_line_mode_does_not_freeze(self):
        self.ctrl_c_twice_in_line_mode("inetutils")

    def test_netkit_ctrl_c_twice_in_line_mode_does_not_freeze(self):
        self.ctrl_c_twice_in_line_mode("netkit")


if __name__ == "__main__":
    kvltest.main()
