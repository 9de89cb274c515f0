"""kvlscores on real door folders: each command on a table, each damage `check` names,
`reset` keeping the old table, and a real door saving a game while `remove` or `reset`
changes the file: both changes are kept."""
import fcntl
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402
import test_attacks  # noqa: E402
from test_attacks import CALLER, door_folder  # noqa: E402

KVLSCORES = os.path.abspath(os.environ.get("KVLSCORES_BIN", "build/kvlscores"))
TODAY = kvltest.today()
MONTH = TODAY[6:] + "-" + TODAY[:2]
TABLE = ('"Old Timer",5000\r\n"Ren\x82e",120000,"%s"\r\n"Bob",1500,"%s"\r\n' % (TODAY, TODAY)).encode(
    "latin-1")


def run(folder, *args):
    return subprocess.run([KVLSCORES, "-C", folder.path, *args], capture_output=True,
                          timeout=kvltest.DEADLINE)


class Commands(unittest.TestCase):
    def setUp(self):
        if not os.access(KVLSCORES, os.X_OK):
            self.fail("no kvlscores at %s" % KVLSCORES)
        self.folder = kvltest.DoorFolder(prefix="kvl-scores-")
        self.addCleanup(self.folder.remove)
        self.folder.write("KVL.SCO", TABLE)

    def test_list_and_export_show_the_table_in_utf8(self):
        r = run(self.folder, "list")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = r.stdout.decode().splitlines()
        self.assertIn("Last Month's Korvalo High Scorer Old Timer with $5,000", rows[3])
        self.assertEqual([row.split()[0] for row in rows if TODAY in row], ["Renée", "Bob"])
        r = run(self.folder, "export", "--csv")
        self.assertEqual(r.stdout.decode(), 'rank,name,balance,last_played\r\n1,"Renée",120000,"%s"'
                         '\r\n2,"Bob",1500,"%s"\r\n' % (TODAY, TODAY))
        r = run(self.folder, "export", "--json")
        self.assertEqual(json.loads(r.stdout), {
            "month": MONTH, "last_month": {"name": "Old Timer", "balance": 5000},
            "players": [{"rank": 1, "name": "Renée", "balance": 120000, "last_played": TODAY},
                        {"rank": 2, "name": "Bob", "balance": 1500, "last_played": TODAY}]})
        for wrong in (["export"], ["export", "--csv", "--json"], ["list", "--csv"], ["list", "--month", "1"],
                      ["remove"], ["frob"], []):
            with self.subTest(wrong):
                self.assertEqual(run(self.folder, *wrong).returncode, 2)

    def test_remove_and_reset_write_the_bulletins_kvl_cfg_names(self):
        self.folder.write_config(color_bulletin=self.folder.file("SCORES.SCR"),
                                 plain_bulletin=self.folder.file("SCORES.BBS"))
        self.assertEqual(run(self.folder, "remove", "Bob").returncode, 0)
        for name in ("SCORES.SCR", "SCORES.BBS"):
            text = self.folder.read(name)
            self.assertIn(b"Ren\x82e", text)
            self.assertNotIn(b"Bob", text)
        self.assertEqual(run(self.folder, "reset").returncode, 0)
        self.assertNotIn(b"Ren\x82e", self.folder.read("SCORES.BBS"))
        # One node's bulletins are left to that node's next save.
        self.folder.write_config(color_bulletin="/no/such/node{node}/S.SCR",
                                 plain_bulletin="/no/such/node{node}/S.BBS")
        r = run(self.folder, "reset")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"/no/such/node{node}/S.BBS names a node's folder", r.stdout)

    def test_remove_takes_a_player_off_and_names_one_that_is_not_there(self):
        r = run(self.folder, "remove", "Bob")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.folder.read("KVL.SCO"), TABLE.replace(b'"Bob",1500,"%s"\r\n' % TODAY.encode(), b""))
        r = run(self.folder, "remove", "bob")  # letter case counts, as the door finds a caller
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'no player named "bob"', r.stderr)

    def test_reset_keeps_each_old_table_under_its_month(self):
        r = run(self.folder, "reset")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.folder.read("KVL.SCO." + MONTH), TABLE)
        self.assertEqual(self.folder.read("KVL.SCO"), b'"",0\r\n')
        self.assertEqual(run(self.folder, "reset").returncode, 0)
        self.assertEqual(self.folder.read("KVL.SCO.%s-2" % MONTH), b'"",0\r\n')
        r = run(self.folder, "list", "--month", MONTH)
        self.assertIn("Renée", r.stdout.decode())

    def test_check_names_each_damage_with_its_line(self):
        cases = [  # the file (None: none), the status, what the report says
            (TABLE, 0, "KVL.SCO: 2 players, played in %s\n" % MONTH),
            (None, 1, "KVL.SCO: missing: every call ends with Error 53 in line 400"),
            (b"", 1, "KVL.SCO: empty (an empty table still has its first line"),
            (b'"",0\r\n"Ann",100,"%s"\r\n"Bob",2' % TODAY.encode(), 1,
             "KVL.SCO line 3: cut short: the file ends inside a record: every call ends with Error 62 in line 410"),
            (b'"",0\r\n"Ann",1x,"%s"\r\n' % TODAY.encode(), 1,
             "KVL.SCO line 2: garbled: a field that is no number where a balance belongs"),
            (b'"",0\r\n"Ann",100,"today"\r\n', 1,
             'record 1 (Ann): the date "today" is not MM-DD-YYYY'),
            (b'"",0\r\n"Ann",100,"01-01-1992"\r\n', 0,
             "played in 1992-01; a month that has ended: the next save starts a new one"),
        ]
        for text, status, said in cases:
            with self.subTest(said):
                if text is None:
                    os.remove(self.folder.file("KVL.SCO"))
                else:
                    self.folder.write("KVL.SCO", text)
                r = run(self.folder, "check")
                self.assertEqual(r.returncode, status, r.stdout)
                self.assertIn(said, r.stdout.decode().replace(self.folder.path + "/", ""))
        # Each damaged file, reset: kept as it was, and a table the door reads in its place.
        self.folder.write("KVL.SCO", b"garbled")
        self.assertEqual(run(self.folder, "reset").returncode, 0)
        self.assertEqual(self.folder.read("KVL.SCO." + MONTH), b"garbled")
        self.assertEqual(run(self.folder, "check").returncode, 0)


class WithADoorSaving(unittest.TestCase):
    """The door's save and the change wait on the same lock; whichever goes first, the
    other reads what it wrote."""

    def change_during_a_save(self, *command):
        folder = door_folder(self, "kvl-scores-save-")
        folder.write("KVL.SCO", b'"",0\r\n"Zed",9000,"%s"\r\n"Bob",1500,"%s"\r\n' % (
            TODAY.encode(), TODAY.encode()))
        with open(folder.file("KVL.SCO.LCK"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)  # a third node's save, while both line up
            tool = subprocess.Popen([KVLSCORES, "-C", folder.path, *command],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertIn(b"waiting for KVL.SCO.LCK", tool.stderr.readline())
            call = test_attacks.Codes.to_the_save(self, folder)
            call.line.type("\r")
            call.line.wait_for("\x0c", deadline=kvltest.DEADLINE)  # cleared: the save begins
            self.assertIsNone(tool.poll())
        out, err = tool.communicate(timeout=kvltest.DEADLINE)
        self.assertEqual(tool.returncode, 0, err)
        self.assertEqual(call.play(), 0)
        return folder

    def test_remove(self):
        folder = self.change_during_a_save("remove", "Bob")
        text = folder.read("KVL.SCO")
        self.assertIn(b'"Zed",9000', text)
        self.assertIn(CALLER.encode(), text)
        self.assertNotIn(b'"Bob"', text)

    def test_reset(self):
        folder = self.change_during_a_save("reset")
        new, kept = folder.read("KVL.SCO"), folder.read("KVL.SCO." + MONTH)
        self.assertIn(b'"Zed",9000', kept)
        self.assertIn(b'"Bob",1500', kept)
        self.assertNotIn(b'"Bob"', new)
        self.assertNotIn(b'"Zed"', new)
        # The game is in the new table (saved after the reset) or in the kept one (before).
        self.assertEqual((CALLER.encode() in new) + (CALLER.encode() in kept), 1, (new, kept))


if __name__ == "__main__":
    kvltest.main()
