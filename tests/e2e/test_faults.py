"""Faults met by the real door on real files: a kill in the middle of a save, a full disk,
two nodes saving at once, and a missing or broken score file."""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest as call  # noqa: E402

KILLS = 20 if call.FULL_SIZE else 6
RECORD = re.compile(rb'"([^"]*)",(-?\d+),"(\d\d-\d\d-\d{4})"\r\n')
LOG_LINE = r"^Korvalo ERROR %d at line %d on \d\d-\d\d-\d{4} at \d\d:\d\d:\d\d\r\n$"


def big_score_file(records):
    """A month's file whose every balance is above anything one game can reach, so a new
    player's record is always written last."""
    day = call.today().encode()
    lines = [b'"Last Month",123456\r\n']
    lines += [b'"Player %05d",%d,"%s"\r\n' % (i, 900000000 - i, day) for i in range(records)]
    return b"".join(lines)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Faults(unittest.TestCase):
    def setUp(self):
        self.tmux = call.Tmux("kvl-faults")
        self.doors = []

    def tearDown(self):
        for d in self.doors:
            d.close()
        self.tmux.kill()

    def door(self, folder, argument="LOCAL"):
        d = call.ConsoleDoor(self.tmux, "door%d" % len(self.doors), folder, argument)
        self.doors.append(d)
        return d

    def folder(self, score_file):
        f = call.door_folder("kvl-faults-", score_file)
        self.addCleanup(shutil.rmtree, f, True)
        return f

    def to_the_save(self, folder, argument="LOCAL"):
        """A call played to its end screen: the next Enter saves."""
        d = self.door(folder, argument)
        call.start_call(d)
        call.play_game(d, quit_at_once=True)
        return d

    def test_a_kill_in_the_middle_of_a_save_leaves_a_whole_file(self):
        original = big_score_file(20000)
        folder = self.folder(original)
        path = os.path.join(folder, "KVL.SCO")

        def whole(saved):
            if saved == original:
                return "old"
            tail = saved[len(original):]
            if saved.startswith(original) and re.fullmatch(
                    rb'"SysOp",-?\d+,"\d\d-\d\d-\d{4}"\r\n', tail):
                return "new"
            return None

        # One save left to finish shows how long, from the key, a save takes here: the
        # rename puts a new file (inode) in place.
        d = self.to_the_save(folder)
        inode = os.stat(path).st_ino
        t0 = time.time()
        d.keys("Enter")
        while os.stat(path).st_ino == inode and time.time() - t0 < 30:
            time.sleep(0.001)
        span = time.time() - t0
        self.assertEqual(whole(read(path)), "new")
        d.close()
        self.doors.remove(d)

        seen = {"old": 0, "new": 0}
        rng = random.Random(4)
        for _ in range(KILLS):
            with open(path, "wb") as f:
                f.write(original)
            d = self.to_the_save(folder)
            pid = d.pid()
            d.keys("Enter")
            time.sleep(rng.uniform(0, span * 1.2))
            os.kill(pid, signal.SIGKILL)
            self.assertIn(d.exit_status(), ("EXIT=137", "EXIT=0"))
            d.close()
            self.doors.remove(d)
            kind = whole(read(path))
            self.assertIsNotNone(kind, "a torn KVL.SCO after a kill")
            seen[kind] += 1
        leftovers = [n for n in os.listdir(folder) if n.endswith(".tmp")]
        sys.stderr.write("kills: %d left the old file, %d the new one (a save takes %.3f s); "
                         "%d temporary files of killed saves left\n"
                         % (seen["old"], seen["new"], span, len(leftovers)))

    def test_a_full_disk_leaves_the_old_file_and_logs_61(self):
        mount = tempfile.mkdtemp(prefix="kvl-tmpfs-")
        self.addCleanup(os.rmdir, mount)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mount],
                           capture_output=True, text=True)
        if r.returncode != 0:
            self.skipTest("mount -t tmpfs is not permitted here: %s" % r.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", mount], capture_output=True)

        original = big_score_file(8000)  # about 250 KB
        shutil.copy(os.path.join(call.DATA, "KVL.TXT"), mount)
        with open(os.path.join(mount, "KVL.SCO"), "wb") as f:
            f.write(original)
        # Fill the disk, then leave room for the error log but not for a new score file.
        filler = os.path.join(mount, "FILLER")
        with open(filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass
        with open(filler, "r+b") as f:
            f.truncate(max(os.path.getsize(filler) - 64 * 1024, 0))
        st = os.statvfs(mount)
        self.assertLess(st.f_bavail * st.f_frsize, len(original))

        d = self.to_the_save(mount)
        d.keys("Enter")
        self.assertEqual(d.exit_status(), "EXIT=0")
        self.assertEqual(read(os.path.join(mount, "KVL.SCO")), original)
        self.assertRegex(read(os.path.join(mount, "DPERR.LOG")).decode(), LOG_LINE % (61, 450))
        self.assertEqual([n for n in os.listdir(mount) if n.endswith(".tmp")], [],
                         "a failed save removes its temporary file")

    def test_two_nodes_saving_at_once_both_keep_their_games(self):
        for rep in range(3):
            original = big_score_file(20000)
            folder = self.folder(original)
            for node, name in ((1, "Alice Node"), (2, "Bob Node")):
                with open(os.path.join(folder, "NODE%d.CFG" % node), "wb") as f:
                    f.write(b"2\r\nTest BBS\r\nSam\r\nSysop\r\nDOOR%d.SYS\r\nNO\r\n\r\n\r\n\r\n"
                            % node)
                lines = [b""] * 22
                lines[1], lines[2], lines[3] = b"COM0:", b"2400", b"8"
                lines[10], lines[19], lines[20], lines[21] = name.encode(), b"60", b"GR", b"24"
                with open(os.path.join(folder, "DOOR%d.SYS" % node), "wb") as f:
                    f.write(b"".join(l + b"\r\n" for l in lines[1:]))
            a = self.to_the_save(folder, "NODE1.CFG")
            b = self.to_the_save(folder, "NODE2.CFG")
            # Both saves start together.
            self.tmux.run("send-keys", "-t", a.name, "Enter", ";", "send-keys", "-t", b.name,
                          "Enter")
            for d in (a, b):
                d.wait_prompt(call.SEE_SCORES)
                d.keys("N", "Enter")
                d.wait_prompt(call.PRESS)
                d.keys("Enter")
                self.assertEqual(d.exit_status(), "EXIT=0")
            saved = read(os.path.join(folder, "KVL.SCO"))
            names = [m.group(1) for m in RECORD.finditer(saved)]
            self.assertEqual(len(names), 20002, "rep %d" % rep)
            self.assertIn(b"Alice Node", names)
            self.assertIn(b"Bob Node", names)
            self.assertTrue(saved.startswith(original))
            self.assertFalse(os.path.exists(os.path.join(folder, "DPERR.LOG")))

    def test_a_missing_or_broken_score_file_goes_to_the_error_handler(self):
        cases = [
            ("missing", None, 53, 400),
            ("a text where a number belongs", b'"",0\r\n"Bob",lots,"01-01-1992"\r\n', 13, 410),
            ("cut short", b'"",0\r\n"Bob",5000', 62, 410),
        ]
        for label, content, code, location in cases:
            with self.subTest(label):
                folder = self.folder(b"")
                path = os.path.join(folder, "KVL.SCO")
                if content is None:
                    os.remove(path)
                else:
                    with open(path, "wb") as f:
                        f.write(content)
                before = os.stat(path).st_mtime_ns if content is not None else None
                d = self.door(folder)
                d.wait_prompt(call.PRESS)
                d.keys("Enter")
                d.wait_prompt(call.PRESS)
                d.keys("Enter")
                self.assertEqual(d.exit_status(), "EXIT=0")
                self.assertRegex(read(os.path.join(folder, "DPERR.LOG")).decode(),
                                 LOG_LINE % (code, location))
                if content is None:
                    self.assertFalse(os.path.exists(path), "the door never creates KVL.SCO")
                else:
                    self.assertEqual(read(path), content)
                    self.assertEqual(os.stat(path).st_mtime_ns, before)


if __name__ == "__main__":
    call.main()
