"""The real door in a real terminal: the status rows of a local run, read off tmux."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402


class LocalStatusLine(unittest.TestCase):
    def setUp(self):
        self.folder = kvltest.DoorFolder(prefix="kvl-status-")
        self.addCleanup(self.folder.remove)
        self.tmux = kvltest.Tmux("kvl-status")
        self.addCleanup(self.tmux.kill)
        self.tmux.start(kvltest.door_command("LOCAL"), self.folder.path)

    def test_status_rows_and_send_back(self):
        rows = self.tmux.wait_for("Press [ENTER] to continue...")
        row24, row25 = rows[23].ljust(80), rows[24].ljust(80)
        self.assertEqual(row24[0:6], " SysOp")
        self.assertEqual(row24[29:48], "Korvalo Version 2.0")
        self.assertEqual(row24[59:66], "(Local)")
        self.assertRegex(row24[75:79], r"^ 99[78]$")
        self.assertEqual(row25[0:13], " [F7]=Chat On")
        self.assertEqual(row25[60:80], "[F10]=Return to BBS ")
        self.tmux.send_keys("F10")
        self.assertEqual(kvltest.wait_for_status(self.folder), 0)


if __name__ == "__main__":
    kvltest.main()
