"""The real door on a real pseudo-terminal: the test is the caller on the master side of
the pair, the door's folder holds a COM1 link to the slave and a DOOR.SYS for COM1, and
the door runs in tmux, which is the sysop's console."""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

BBS = "Main Board"
CALLER = "Jane Caller"

# What the door asks, and what this caller answers: Stand at every Hit/Stand question,
# High for every Ace, yes to seeing the scores, Enter at every pause.
ANSWERS = [
    ("Press [ENTER] to continue...", "\r"),
    ("More: (Enter) or (C)ontinue, or (N)onstop? ", "\r"),
    ("Enter your selection ==> ", "1\r"),
    ("[H]it, [S]tand or [Q]uit. ", "S\r"),
    ("[H]igh or [L]ow. ", "H\r"),
    ("Do you wish to see the scores (Y/N)? ", "Y\r"),
]
PROMPTS = re.compile("|".join(re.escape(p) for p, _ in ANSWERS))


class RemoteCall(unittest.TestCase):
    def setUp(self):
        if not os.access(kvltest.KVL, os.X_OK):
            self.fail("no kvl binary at %s" % kvltest.KVL)
        self.folder = kvltest.DoorFolder(prefix="kvl-remote-")
        self.addCleanup(self.folder.remove)
        self.line = kvltest.CallerLine()
        self.addCleanup(self.line.close)
        os.mkdir(self.folder.file("BULLETIN"))
        self.folder.write_config(bbs=BBS, color_bulletin="BULLETIN/KVLC.BBS",
                                 plain_bulletin="BULLETIN/KVLP.BBS")
        self.folder.write_door_sys(port="COM1:", baud="2400", name=CALLER, graphics="GR",
                                   screen_length="24")
        self.folder.link("COM1", self.line.slave_path)
        self.scores_before = self.folder.read("KVL.SCO")
        self.tmux = kvltest.Tmux(prefix="kvl-remote")
        self.addCleanup(self.tmux.kill)
        self.tmux.start(kvltest.door_command("KVL.CFG"), self.folder.path)

    def answer(self, prompt):
        self.line.type(dict(ANSWERS)[prompt])

    def play_into_round_one(self):
        """Answers the opening screens, picks 1 in the menu, and returns once the door
        waits for the caller inside round 1 (a question, or the pause after a Joker)."""
        while True:
            m = self.line.wait_for(re.compile(PROMPTS.pattern + r"|Round: 1 of 10"))
            if m.group(0) == "Round: 1 of 10":
                self.line.wait_for(PROMPTS)
                return
            self.answer(m.group(0))

    def assertExitsWithZero(self):
        status = kvltest.wait_for_status(self.folder)
        self.assertIsNotNone(status, "the door never ended; its screen:\n%s"
                             % "\n".join(self.tmux.screen()))
        self.assertEqual(status, 0)

    def test_whole_game_to_the_closing_screen(self):
        today = {time.strftime("%m-%d-%Y")}
        self.line.wait_for("Velmora and %s Presents..." % BBS)
        rounds = set()
        closing = re.compile(r"Returning to \xae%s\xaf \.\.\." % re.escape(BBS))
        while True:
            m = self.line.wait_for(re.compile(PROMPTS.pattern + "|" + closing.pattern
                                              + r"|Round: (\d+) of 10"))
            if m.group(1):
                rounds.add(int(m.group(1)))
            elif closing.fullmatch(m.group(0)):
                break
            else:
                self.answer(m.group(0))
        self.line.wait_for("Press [ENTER] to continue...")
        self.answer("Press [ENTER] to continue...")
        self.line.wait_for("Closing Door and Returning to BBS ....")
        self.assertExitsWithZero()
        today.add(time.strftime("%m-%d-%Y"))  # the run may cross midnight
        # The game runs to its end: round 10 settled, or the caller bankrupt before it.
        self.assertEqual(rounds, set(range(1, max(rounds) + 1)))
        text = self.line.text()
        if max(rounds) < 10:
            self.assertIn("You are bankrupt!", text)
        self.assertIn("Game complete.", text)
        scores = self.folder.read("KVL.SCO").decode("latin-1")
        m = re.search(r'^"%s",(-?\d+),"([0-9-]+)"\r$' % CALLER, scores, re.M)
        self.assertIsNotNone(m, scores)
        self.assertIn(m.group(2), today)
        for bulletin in ("KVLC.BBS", "KVLP.BBS"):
            self.assertIn(CALLER, self.folder.read(os.path.join("BULLETIN", bulletin))
                          .decode("latin-1"))

    def test_hang_up_in_a_round_ends_the_door_and_saves_nothing(self):
        self.play_into_round_one()
        self.line.hang_up()
        self.assertExitsWithZero()
        self.tmux.wait_for("Carrier Dropped - Returning to %s" % BBS)
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)

    def test_sysop_chat_and_send_back_reach_the_caller(self):
        self.line.wait_for("Press [ENTER] to continue...")
        self.tmux.send_keys("F7")
        self.line.wait_for("Sysop CHAT active...")
        self.tmux.wait_for("Sysop, press F8 to exit.")
        self.tmux.send_keys("-l", "hello there")
        self.tmux.send_keys("Enter")
        self.line.wait_for("hello there\r\n")
        self.assertIn(b"\x1b[1;34;40mh\x1b[1;34;40me", self.line.received)  # the sysop in blue
        self.line.type("hi sysop")
        self.tmux.wait_for("hi sysop")
        self.line.wait_for("hi sysop")  # echoed to the caller in red
        self.assertIn(b"\x1b[1;31;40mh\x1b[1;31;40mi", self.line.received)
        self.tmux.send_keys("F8")
        self.line.wait_for("Sysop CHAT Deactivated.  Press <ENTER> to continue...")
        self.tmux.send_keys("F10")
        self.line.wait_for("Sysop has requested that you return to %s" % BBS)
        self.line.wait_for("\xae Closing Door and Returning you to your BBS -- Please Wait \xaf")
        self.assertExitsWithZero()
        self.assertEqual(self.folder.read("KVL.SCO"), self.scores_before)


if __name__ == "__main__":
    kvltest.main()
