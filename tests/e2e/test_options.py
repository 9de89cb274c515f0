"""The door's command line as a BBS gives it: one KVL.CFG for two nodes told apart by
-n and -d, the usage message of a bad option, LOCAL without a terminal, and a sysop's
console smaller than the PC screen."""
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

TOO_SMALL = "what did not fit was not shown"


def run_door(folder, *args):
    return subprocess.run([kvltest.KVL, *args], cwd=folder.path, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=kvltest.DEADLINE)


class CommandLine(unittest.TestCase):
    def setUp(self):
        if not os.access(kvltest.KVL, os.X_OK):
            self.fail("no kvl binary at %s" % kvltest.KVL)
        self.folder = kvltest.DoorFolder(prefix="kvl-options-")
        self.addCleanup(self.folder.remove)

    def test_one_config_for_two_nodes(self):
        f = self.folder
        os.mkdir(f.file("BULLETIN"))
        lines = ["2", kvltest.NODE_BBS, "Sam", "Sysop", "node{node}/DOOR.SYS", "NO",
                 "BULLETIN/KVL{node}.SCR", "BULLETIN/KVL{node}.BBS", ""]
        f.write("KVL.CFG", "".join(line + "\r\n" for line in lines))
        barrier = threading.Barrier(2)  # both saves at the same moment
        nodes = [kvltest.Node(f, n, barrier) for n in (1, 2)]
        for node in nodes:
            self.addCleanup(node.line.close)
            os.mkdir(f.file("node%d" % node.n))
            # Each node's DOOR.SYS where its own folder is: line 5 gets it through {node}.
            os.rename(f.file("DOOR%d.SYS" % node.n), f.file("node%d/DOOR.SYS" % node.n))
            os.remove(f.file("NODE%d.CFG" % node.n))
        nodes[0].command = [kvltest.KVL, "KVL.CFG", "-n", "1"]
        # Node 2's BBS names the drop file itself; -n still names the bulletins.
        os.rename(f.file("node2/DOOR.SYS"), f.file("node2/door2.sys"))
        nodes[1].command = [kvltest.KVL, "KVL.CFG", "-d", f.file("node2/door2.sys"), "-n", "2"]
        kvltest.play_nodes(nodes, 1)
        self.assertFalse(f.exists("DPERR.LOG"), f.exists("DPERR.LOG") and f.read("DPERR.LOG"))
        saved = f.read("KVL.SCO").decode("latin-1")
        for node in nodes:
            self.assertEqual(node.statuses, [0])
            self.assertIn('"%s",%d,' % (node.name, node.games[0]["final"]), saved)
        self.assertEqual(sorted(os.listdir(f.file("BULLETIN"))),
                         ["KVL1.BBS", "KVL1.SCR", "KVL2.BBS", "KVL2.SCR"])

    def test_bad_command_lines_end_before_anything_is_opened(self):
        self.folder.write_config()
        before = sorted(os.listdir(self.folder.path))
        for args in (["KVL.CFG", "-x"], ["KVL.CFG", "-n"], ["KVL.CFG", "-n", "a/b"],
                     ["KVL.CFG", "--caller=ebcdic"], ["-d", "DOOR.SYS"]):
            r = run_door(self.folder, *args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, b"", args)
            err = r.stderr.decode()
            self.assertEqual(err.count("\n"), 1, err)
            self.assertRegex(err, r"^kvl: .*; usage: kvl KVL\.CFG \[-d PATH\] \[-n N\]", args)
        self.assertEqual(sorted(os.listdir(self.folder.path)), before, "no DPERR.LOG, no file")
        r = run_door(self.folder, "--help")
        self.assertEqual(r.returncode, 0)
        for option in ("-d, --drop-file PATH", "-n, --node N", "-c, --caller MODE"):
            self.assertIn(option, r.stdout.decode())

    def test_local_without_a_terminal_says_so(self):
        started = time.monotonic()
        r = run_door(self.folder, "local", "-n", "1")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"kvl: LOCAL plays on the console, and there is none", r.stderr)
        self.assertLess(time.monotonic() - started, kvltest.DEADLINE)
        self.assertFalse(self.folder.exists("DPERR.LOG"))


class SmallConsole(unittest.TestCase):
    """A remote caller with the sysop's console in tmux: the call runs whatever the
    console's size, and a console below 80 x 25 is told of once, at the end."""

    def call_with_console(self, width, height):
        folder = kvltest.DoorFolder(prefix="kvl-small-")
        self.addCleanup(folder.remove)
        line = kvltest.CallerLine()
        self.addCleanup(line.close)
        folder.write_config()
        folder.write_door_sys(port="COM1:")
        folder.link("COM1", line.slave_path)
        tmux = kvltest.Tmux(prefix="kvl-small")
        self.addCleanup(tmux.kill)
        tmux.start(kvltest.door_command("KVL.CFG"), folder.path, width=width, height=height)
        line.wait_for("Velmora and Main Board Presents...")
        line.wait_for("Press [ENTER] to continue...")
        tmux.wait_for("Jane Caller")  # the status line, where the console still has it
        line.hang_up()
        self.assertEqual(kvltest.wait_for_status(folder), 0)
        tmux.wait_for("Carrier Dropped")
        return tmux.run("capture-pane", "-p", "-J", "-t", "0")

    def test_too_small_is_told_once(self):
        if not os.access(kvltest.KVL, os.X_OK):
            self.fail("no kvl binary at %s" % kvltest.KVL)
        pane = self.call_with_console(80, 24)
        self.assertEqual(pane.count(TOO_SMALL), 1, pane)
        self.assertIn("this terminal was 80 x 24 (columns x rows)", pane)
        pane = self.call_with_console(80, 25)
        self.assertNotIn(TOO_SMALL, pane)


class SerialLogin(unittest.TestCase):
    """docs/samples/kvl-serial as agetty would run it: the caller on its terminal (here a
    tmux pane), run as root it becomes the BBS's user before the door starts."""

    def test_caller_types_a_name_and_plays(self):
        if not os.access(kvltest.KVL, os.X_OK):
            self.fail("no kvl binary at %s" % kvltest.KVL)
        folder = kvltest.DoorFolder(prefix="kvl-serial-")
        self.addCleanup(folder.remove)
        folder.write_config(bbs="Serial Board")
        folder.link("COM1", "/dev/stdin")
        user = "nobody" if os.getuid() == 0 else str(os.getuid())
        if os.getuid() == 0:
            for name in [""] + os.listdir(folder.path):
                os.lchown(folder.file(name), 65534, 65534)
        script = os.path.join(os.path.dirname(os.path.abspath(kvltest.DATA)), "docs", "samples",
                              "kvl-serial")
        # The script becomes that user and runs itself again, then the door: both copies
        # the user can reach.
        kvl = kvltest.KVL
        if os.getuid() == 0:
            script, kvl = kvltest.for_any_user(script), kvltest.for_any_user(kvl)
        env = "KVL_DOOR=%s KVL=%s KVL_USER=%s" % (folder.path, kvl, user)
        tmux = kvltest.Tmux(prefix="kvl-serial")
        self.addCleanup(tmux.kill)
        tmux.start("sh -c '%s sh %s; echo EXIT=$?; sleep 60'" % (env, script), folder.path)
        tmux.wait_for("Your name:")
        tmux.send_keys("-l", "Joe Serial")
        tmux.send_keys("Enter")
        tmux.wait_for("Velmora and Serial Board Presents...")
        tmux.send_keys("Enter")
        tmux.wait_for("Version 2.0")
        # The door itself runs in the folder as the BBS's user, never as root.
        def door_uids():
            uids = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    if os.readlink("/proc/%s/cwd" % pid) != os.path.realpath(folder.path):
                        continue
                    if os.path.basename(os.readlink("/proc/%s/exe" % pid)) != "kvl":
                        continue
                    uids.append(os.stat("/proc/%s" % pid).st_uid)
                except OSError:
                    pass
            return uids
        uids = kvltest.wait_until(door_uids)
        self.assertEqual(uids, [65534 if os.getuid() == 0 else os.getuid()])
        self.assertFalse(folder.exists("DPERR.LOG"),
                         folder.exists("DPERR.LOG") and folder.read("DPERR.LOG"))

if __name__ == "__main__":
    kvltest.main()
