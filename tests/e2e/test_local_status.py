"""The real door in a real terminal: the status rows of a local run, read off tmux."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

KVL = os.environ.get("KVL_BIN", "build/kvl")
DATA = os.environ.get("KVL_DATA", "data")


class LocalStatusLine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kvl-status-")
        for name in ("KVL.TXT", "KVL.SCO"):
            shutil.copy(os.path.join(DATA, name), self.dir)
        self.sock = "kvl-status-%d" % os.getpid()
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", self.dir,
                  "sh -c '%s LOCAL; echo EXIT=$? > status; sleep 60'" % os.path.abspath(KVL))

    def tearDown(self):
        subprocess.run(["tmux", "-L", self.sock, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def tmux(self, *args):
        env = dict(os.environ, TERM="xterm-256color")
        return subprocess.run(["tmux", "-L", self.sock, *args], check=True, env=env,
                              capture_output=True, text=True).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "0").split("\n")

    def wait_for(self, text, deadline=20):
        end = time.time() + deadline
        while time.time() < end:
            rows = self.screen()
            if any(text in r for r in rows):
                return rows
            time.sleep(0.1)
        self.fail("never saw %r; screen:\n%s" % (text, "\n".join(self.screen())))

    def test_status_rows_and_send_back(self):
        rows = self.wait_for("Press [ENTER] to continue...")
        row24, row25 = rows[23].ljust(80), rows[24].ljust(80)
        self.assertEqual(row24[0:6], " SysOp")
        self.assertEqual(row24[29:48], "Korvalo Version 2.0")
        self.assertEqual(row24[59:66], "(Local)")
        self.assertRegex(row24[75:79], r"^ 99[78]$")
        self.assertEqual(row25[0:13], " [F7]=Chat On")
        self.assertEqual(row25[60:80], "[F10]=Return to BBS ")
        self.tmux("send-keys", "-t", "0", "F10")
        end = time.time() + 20
        while time.time() < end and not os.path.exists(os.path.join(self.dir, "status")):
            time.sleep(0.1)
        with open(os.path.join(self.dir, "status")) as f:
            self.assertEqual(f.read().strip(), "EXIT=0")


if __name__ == "__main__":
    unittest.main()
