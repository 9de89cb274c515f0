"""A whole local call of the real door in tmux, played as the sysop plays it at the console."""
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402
from kvltest import (GAME_OVER, MENU, MORE, PRESS, QUIT, SEE_SCORES, ConsoleDoor,  # noqa: E402
                     Tmux, door_folder, play_game, start_call, today)


class LocalCall(unittest.TestCase):
    def setUp(self):
        self.tmux = Tmux("kvl-call")
        self.doors = []

    def tearDown(self):
        for d in self.doors:
            d.close()
        self.tmux.kill()

    def door(self, folder):
        d = ConsoleDoor(self.tmux, "door%d" % len(self.doors), folder)
        self.doors.append(d)
        return d

    def test_whole_call_from_the_credits_to_the_bbs(self):
        folder = door_folder("kvl-call-")
        self.addCleanup(shutil.rmtree, folder, True)
        started = today()
        d = self.door(folder)

        _, rows = d.wait_prompt(PRESS)
        text = "\n".join(rows)
        self.assertIn("Velmora and Your Computer Presents...", text)
        self.assertEqual(rows[2].rstrip(), " " * 32 + "█" + " " * 13 + "█")
        self.assertEqual(rows[13].rstrip(), " " * 33 + "▀" * 13)
        d.keys("Enter")

        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[6].strip(), "KORVALO")
        self.assertEqual(rows[8].strip(), "Version 2.0")
        self.assertEqual(rows[10].strip(), "A door game for Wildcat Version 3.0 & Other BBS'")
        d.keys("Enter")

        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[10].strip(), "Your account balance is $5,000")
        d.keys("Enter")

        _, rows = d.wait_prompt(MENU)
        self.assertEqual(rows[7].strip(), "╔" + "═" * 32 + "╗")
        self.assertEqual(rows[8].strip(), "║ 1.  Play Korvalo               ║")
        self.assertEqual(rows[11].strip(), "║ 4.  Return to BBS              ║")

        d.keys("3", "Enter")
        pages = []
        while True:
            p, rows = d.wait_prompt(MORE, PRESS)
            pages.append("\n".join(rows))
            d.keys("Enter")
            if p == PRESS:
                break
        self.assertIn("HOW TO PLAY KORVALO", pages[0])
        # The last pause, at row 22, lies over no line of the instructions.
        self.assertEqual(pages[-1].split("\n")[21].rstrip(), PRESS, pages[-1])
        self.assertGreaterEqual(len(pages), 3)
        self.assertIn("THE MONTHLY RESET", "\n".join(pages))

        d.wait_prompt(MENU)
        d.keys("2", "Enter")
        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[0].strip(), "Korvalo Scores")
        self.assertEqual(rows[2].strip(), "with $0")
        self.assertRegex(rows[6], r"^ {9}SysOp {20}\$5,000 {14}\d\d-\d\d-\d{4}$")
        d.keys("Enter")

        d.wait_prompt(MENU)
        end_screen = play_game(d)
        self.assertTrue(any(g in "\n".join(end_screen) for g in GAME_OVER))
        d.keys("Enter")

        d.wait_prompt(SEE_SCORES)
        d.keys("Y", "Enter")
        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[0].strip(), "Korvalo Scores")
        m = re.match(r"^ {9}SysOp +\$(-?[\d,]+) +(\d\d-\d\d-\d{4})$", rows[6])
        self.assertIsNotNone(m, rows[6])
        balance = int(m.group(1).replace(",", ""))
        d.keys("Enter")

        _, rows = d.wait_prompt(PRESS)
        self.assertEqual(rows[11].rstrip(), " " * 14 + "Returning to «Your Computer» ...")
        d.keys("Enter")
        self.assertEqual(d.exit_status(), "EXIT=0")

        with open(os.path.join(folder, "KVL.SCO"), "rb") as f:
            saved = f.read()
        self.assertIn(saved, [b'"",0\r\n"SysOp",%d,"%s"\r\n' % (balance, day.encode())
                              for day in {started, today()}])
        self.assertEqual(m.group(2), saved.decode()[-13:-3])
        self.assertEqual(sorted(os.listdir(folder)), ["KVL.SCO", "KVL.SCO.LCK", "KVL.TXT"])

    def test_quitting_from_the_menu_leaves_the_score_file_byte_for_byte(self):
        # Bare LF line ends and a trailing blank line: any rewrite would show.
        original = b'"Ann",12\n"SysOp",7000,"%s"\n\n' % today().encode()
        folder = door_folder("kvl-quit-", original)
        self.addCleanup(shutil.rmtree, folder, True)
        d = self.door(folder)
        start_call(d)
        d.keys("4", "Enter")
        d.wait_prompt(QUIT)
        d.keys("y", "Enter")
        self.assertEqual(d.exit_status(), "EXIT=0")
        with open(os.path.join(folder, "KVL.SCO"), "rb") as f:
            self.assertEqual(f.read(), original)
        self.assertEqual(sorted(os.listdir(folder)), ["KVL.SCO", "KVL.TXT"])


if __name__ == "__main__":
    kvltest.main()
