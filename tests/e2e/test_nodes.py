"""Eight nodes of a BBS on one door folder and one KVL.SCO: eight real door processes at
once, each with its own KVL.CFG and DOOR.SYS and its caller on a pseudo-terminal behind
COM1 ... COM8, no console (output to a file), several games in a row each, the end of
every game released on all nodes together so their saves overlap. Every game's final
balance, read off the caller's screens, must be in the file at the end."""
import json
import os
import re
import subprocess
import sys
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

NODES = 8
MANY_NODES = 90 if kvltest.FULL_SIZE else 24
# Per node; one call is one game.
GAMES = int(os.environ.get("KVL_NODE_GAMES", "4" if kvltest.FULL_SIZE else "2"))
BBS = kvltest.NODE_BBS
CALL_DEADLINE = kvltest.CALL_DEADLINE
RECORD = kvltest.RECORD
money = kvltest.money
Node = kvltest.Node
report_dir = kvltest.report_dir


class ManyNodes(unittest.TestCase):
    def setUp(self):
        if not os.access(kvltest.KVL, os.X_OK):
            self.fail("no kvl binary at %s" % kvltest.KVL)
        self.folder = kvltest.DoorFolder(prefix="kvl-nodes-")
        self.addCleanup(self.folder.remove)
        os.mkdir(self.folder.file("BULLETIN"))

    def test_eight_nodes_keep_every_game(self):
        barrier = threading.Barrier(NODES)
        # Half the callers are new and soon bankrupt; the other half are rich enough to
        # play every game's ten rounds, each game carrying the last one's balance.
        nodes = [Node(self.folder, n, barrier, 90000000 + n * 1000 if n <= NODES // 2 else None)
                 for n in range(1, NODES + 1)]
        today = time.strftime("%m-%d-%Y")
        self.folder.write("KVL.SCO", '"Last Champ",123000\r\n' + "".join(
            '"%s",%d,"%s"\r\n' % (n.name, n.balance, today) for n in nodes if n.balance))
        for node in nodes:
            self.addCleanup(node.line.close)
        started = time.monotonic()
        kvltest.play_nodes(nodes, GAMES)
        seconds = time.monotonic() - started

        self.assertFalse(self.folder.exists("DPERR.LOG"),
                         self.folder.exists("DPERR.LOG") and self.folder.read("DPERR.LOG"))
        saved = self.folder.read("KVL.SCO")
        records = {m.group(1).decode("latin-1"): int(m.group(2))
                   for m in RECORD.finditer(saved)}
        self.assertEqual(len(RECORD.findall(saved)), NODES, saved)
        for node in nodes:
            self.assertEqual(node.statuses, [0] * GAMES, "node %d" % node.n)
            # Each game starts from the last one's balance, or afresh after a bankruptcy.
            for before, game in zip(node.games, node.games[1:]):
                expected = before["final"] if before["final"] >= 1 else 5000
                self.assertEqual(game["first"], expected, "node %d: %s" % (node.n, node.games))
            self.assertEqual(node.games[0]["first"], node.balance or 5000)
            self.assertEqual(records.get(node.name), node.games[-1]["final"],
                             "node %d: %s\n%s" % (node.n, node.games, saved.decode("latin-1")))
            # No console: the door puts nothing on an output that is no terminal.
            self.assertEqual(self.folder.read("node%d.out" % node.n), b"", "node %d" % node.n)
        expected = {"KVL.SCO", "KVL.TXT", "KVL.SCO.LCK", "BULLETIN"}
        for n in range(1, NODES + 1):
            expected |= {"NODE%d.CFG" % n, "DOOR%d.SYS" % n, "COM%d" % n, "node%d.out" % n}
        self.assertEqual(set(os.listdir(self.folder.path)) - expected, set(),
                         "nothing is left beside the files the door uses")
        self.assertEqual(sorted(os.listdir(self.folder.file("BULLETIN"))),
                         ["KVLC.BBS", "KVLP.BBS"])

        kvltest.save_figures("nodes.json", {
            "nodes": NODES, "games_per_node": GAMES, "games": NODES * GAMES,
            "rounds": sum(g["rounds"] for n in nodes for g in n.games),
            "bankruptcies": sum(g["final"] < 1 for n in nodes for g in n.games),
            "records_at_end": len(records), "failed_calls": 0, "seconds": round(seconds, 1)})
        sys.stderr.write("%d nodes, %d games in %.1f s\n" % (NODES, NODES * GAMES, seconds))

    def test_many_nodes_ending_their_games_together_keep_every_game(self):
        """Ninety nodes (a smaller board outside `make reliability`) on DOOR32.SYS handles,
        every caller rich enough to play each round, the end of the game released on all at
        once: every save waits its turn at the lock, and the file keeps every game."""
        count = MANY_NODES
        barrier = threading.Barrier(count)
        nodes = [Node(self.folder, n, barrier, 90000000 + n * 1000, door32=True)
                 for n in range(1, count + 1)]
        today = time.strftime("%m-%d-%Y")
        self.folder.write("KVL.SCO", '"Last Champ",123000\r\n' + "".join(
            '"%s",%d,"%s"\r\n' % (n.name, n.balance, today) for n in nodes))
        for node in nodes:
            self.addCleanup(node.line.close)
        kvltest.play_nodes(nodes, 1)
        self.assertFalse(self.folder.exists("DPERR.LOG"),
                         self.folder.exists("DPERR.LOG") and self.folder.read("DPERR.LOG"))
        saved = self.folder.read("KVL.SCO")
        records = {m.group(1).decode("latin-1"): int(m.group(2))
                   for m in RECORD.finditer(saved)}
        lost = [node.n for node in nodes if records.get(node.name) != node.games[-1]["final"]]
        self.assertEqual(lost, [], "games lost on these nodes")
        took = sorted(t for node in nodes for t in node.save_seconds)
        self.assertEqual(len(took), count, "every node timed its save")
        p99 = took[min(len(took) - 1, len(took) * 99 // 100)]
        kvltest.save_figures("nodes.json", {"many": {
            "nodes": count, "games": count, "lost": len(lost),
            "save_median_ms": round(took[len(took) // 2] * 1000, 1),
            "save_p99_ms": round(p99 * 1000, 1)}})
        sys.stderr.write("%d nodes saving together: median %.1f ms, p99 %.1f ms\n" % (
            count, took[len(took) // 2] * 1000, p99 * 1000))

    def test_two_folders_sharing_the_score_file_through_a_link_keep_every_game(self):
        # Half the nodes in a second folder whose KVL.SCO is a link to this one's.
        other = kvltest.DoorFolder(prefix="kvl-nodes-linked-")
        self.addCleanup(other.remove)
        os.mkdir(other.file("BULLETIN"))
        os.remove(other.file("KVL.SCO"))
        other.link("KVL.SCO", self.folder.file("KVL.SCO"))
        barrier = threading.Barrier(NODES)
        nodes = [Node(self.folder if n <= NODES // 2 else other, n, barrier)
                 for n in range(1, NODES + 1)]
        self.folder.write("KVL.SCO", '"Last Champ",123000\r\n')
        for node in nodes:
            self.addCleanup(node.line.close)
        kvltest.play_nodes(nodes, GAMES)
        saved = self.folder.read("KVL.SCO")
        records = {m.group(1).decode("latin-1"): int(m.group(2))
                   for m in RECORD.finditer(saved)}
        # A game is lost when the next call of its node starts from another balance, or,
        # for the last, when the file holds another.
        lost = []
        for node in nodes:
            for i, game in enumerate(node.games):
                kept = (node.games[i + 1]["first"] if i + 1 < len(node.games)
                        else records.get(node.name))
                if kept != (game["final"] if game["final"] >= 1 or i + 1 == len(node.games)
                            else 5000):
                    lost.append((node.n, i + 1))
        self.assertEqual(lost, [], "games lost (node, game):\n%s" % saved.decode("latin-1"))
        self.assertTrue(os.path.islink(other.file("KVL.SCO")))
        for f in (self.folder, other):
            self.assertFalse(f.exists("DPERR.LOG"), f.exists("DPERR.LOG") and f.read("DPERR.LOG"))
        kvltest.save_figures("attacks.json", {"linked_folders": {
            "nodes": NODES, "games": NODES * GAMES, "last_games_lost": len(lost)}})


class BulletinsFollowTheScoreFile(unittest.TestCase):
    """Two doors on one folder, their saves and bulletins crossed: node 1 saves, node 2
    saves and writes its bulletins, then node 1 reaches the point where the bulletins
    are written. The bulletins must still show what KVL.SCO holds."""

    STEPS = {
        "Enter your selection ==> ": "1\r",
        "[H]it, [S]tand or [Q]uit. ": "Q\r",
        "[H]igh or [L]ow. ": "H\r",
    }
    PLAY = re.compile("|".join(
        ["(?P<step>%s)" % "|".join(re.escape(p) for p in STEPS),
         r"(?P<end>You have completed playing the game!|You are bankrupt!)",
         r"(?P<pause>Press \[ENTER\] to continue\.\.\.)"]))

    def setUp(self):
        if not os.access(kvltest.KVL, os.X_OK):
            self.fail("no kvl binary at %s" % kvltest.KVL)
        self.folder = kvltest.DoorFolder(prefix="kvl-bulletins-")
        self.addCleanup(self.folder.remove)
        self.procs = []
        self.addCleanup(self.stop)

    def stop(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait()

    def node(self, n):
        line = kvltest.CallerLine()
        self.addCleanup(line.close)
        tty.setraw(line.slave)
        self.folder.link("COM%d" % n, line.slave_path)
        lines = ["2", BBS, "Sam", "Sysop", "DOOR%d.SYS" % n, "NO", "BULL.SCR", "BULL.BBS", ""]
        self.folder.write("NODE%d.CFG" % n, "".join(x + "\r\n" for x in lines))
        self.folder.write_door_sys(port="COM%d:" % n, name="Caller Of Node %d" % n,
                                   file_name="DOOR%d.SYS" % n)
        self.procs.append(subprocess.Popen([kvltest.KVL, "NODE%d.CFG" % n],
                                           cwd=self.folder.path, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return line

    def to_the_save(self, line):
        """Plays to the pause after the game's end screen, where the save follows."""
        ended = False
        while True:
            m = line.wait_for(self.PLAY)
            if m.lastgroup == "step":
                line.type(self.STEPS[m.group(0)])
            elif m.lastgroup == "end":
                ended = True
            elif ended:
                return
            else:
                line.type("\r")

    def test_crossed_saves_leave_bulletins_that_match_kvl_sco(self):
        one, two = self.node(1), self.node(2)
        self.to_the_save(one)
        self.to_the_save(two)
        question = "Do you wish to see the scores (Y/N)? "
        one.type("\r")
        one.wait_for(question)  # node 1 has saved
        two.type("\r")
        two.wait_for(question)
        two.type("N\r")
        two.wait_for("Returning to")
        two.type("\r")
        two.wait_for("Closing Door and Returning to BBS")
        self.assertEqual(self.procs[1].wait(timeout=kvltest.DEADLINE), 0)
        one.type("N\r")
        one.wait_for("Returning to")
        one.type("\r")
        one.wait_for("Closing Door and Returning to BBS")
        self.assertEqual(self.procs[0].wait(timeout=kvltest.DEADLINE), 0)

        self.assertFalse(self.folder.exists("DPERR.LOG"))
        saved = [(m.group(1).decode("latin-1"), int(m.group(2)))
                 for m in RECORD.finditer(self.folder.read("KVL.SCO"))]
        self.assertEqual(sorted(name for name, _ in saved),
                         ["Caller Of Node 1", "Caller Of Node 2"])
        row = re.compile(r"^ {9}(.{20}) {5}\$([-\d,]+) +\d\d-\d\d-\d{4}\r$", re.M)
        for name in ("BULL.BBS", "BULL.SCR"):
            text = kvltest.strip_ansi(self.folder.read(name))
            shown = [(m.group(1).rstrip(), money(m.group(2))) for m in row.finditer(text)]
            self.assertEqual(shown, saved, "%s:\n%s" % (name, text))


if __name__ == "__main__":
    kvltest.main()
