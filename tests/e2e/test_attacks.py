"""An odd door folder against the real door: FIFOs and devices where files belong, folders
sharing KVL.SCO through a link, read-only files, signals, and the codes each failure logs.
What each attack did is written to attacks.json in the report folder."""
import os
import re
import signal
import stat
import termios
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

BBS = "Main Board"
CALLER = "Jane Caller"
PROMPTS = re.compile(r"Press \[ENTER\] to continue\.\.\.|More: .*\? |Enter your selection ==> "
                     r"|\]ow\. |\]uit\. |\(Y/N\)\? |<Y/N>\? ")
LOG_LINE = r"^Korvalo ERROR %d at line %d on \d\d-\d\d-\d{4} at \d\d:\d\d:\d\d\r\n$"


def save_figure(key, value):
    kvltest.save_figures("attacks.json", {key: value})


class RemoteCall:
    """The real door in `folder` on a pseudo-terminal behind COM1, no console. The caller
    answers each prompt: the menu from `menu` (then 4 and Y), Low, Quit, No, Enter."""

    def __init__(self, test, folder, menu=(), env=None, preexec=None, chown=None, wrapper=(),
                 stderr=subprocess.DEVNULL):
        self.line = kvltest.CallerLine()
        test.addCleanup(self.line.close)
        if chown is not None:  # the line is the door's user's
            os.chown(self.line.slave_path, chown, -1)
        if not os.path.lexists(folder.file("COM1")):
            folder.link("COM1", self.line.slave_path)
        self.menu = list(menu)
        # A door that drops to another user runs a copy that user can reach.
        kvl = kvltest.for_any_user(kvltest.KVL) if preexec else kvltest.KVL
        self.door = subprocess.Popen([*wrapper, kvl, "KVL.CFG"], cwd=folder.path,
                                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=stderr, preexec_fn=preexec)
        test.addCleanup(self.stop)

    def stop(self):
        if self.door.poll() is None:
            self.door.kill()
        self.door.wait()

    def play(self, deadline=kvltest.DEADLINE):
        """Answers until the door ends; its exit status, or None if it never ended."""
        end = time.monotonic() + deadline
        while self.door.poll() is None and time.monotonic() < end:
            try:
                m = self.line.wait_for(PROMPTS, deadline=0.1)
            except AssertionError:
                continue
            prompt = m.group(0)
            if prompt.startswith("Enter your"):
                answer = self.menu.pop(0) if self.menu else "4"
            elif prompt.startswith("]ow"):
                answer = "L"
            elif prompt.startswith("]uit"):
                answer = "Q"
            elif prompt.startswith("(Y/N)"):
                answer = "N"
            elif prompt.startswith("<Y/N>"):
                answer = "Y"
            else:
                answer = ""
            time.sleep(0.05)  # the door shows its prompt before it reads
            try:
                self.line.type(answer + "\r")
            except OSError:
                break
        try:
            return self.door.wait(timeout=max(0.1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            return None


def door_folder(test, prefix):
    folder = kvltest.DoorFolder(prefix=prefix)
    test.addCleanup(folder.remove)
    folder.write_config(bbs=BBS)
    folder.write_door_sys(port="COM1:", baud="38400", name=CALLER)
    return folder


class OddFiles(unittest.TestCase):
    def test_a_fifo_where_a_file_should_be_is_refused_and_logged_never_waited_on(self):
        cases = [  # the FIFO, the menu choices, the code and where it is logged
            ("KVL.CFG", (), 75, 100),
            ("DOOR.SYS", (), 75, 200),
            ("KVL.SCO", (), 75, 400),
            ("KVL.TXT", ("3",), 75, 500),
            ("DPERR.LOG", (), None, None),  # with KVL.SCO missing: the log itself is a FIFO
        ]
        took = {}
        for name, menu, code, location in cases:
            with self.subTest(name):
                folder = door_folder(self, "kvl-fifo-")
                if name == "DPERR.LOG":
                    os.remove(folder.file("KVL.SCO"))
                if os.path.exists(folder.file(name)):
                    os.remove(folder.file(name))
                os.mkfifo(folder.file(name))
                started = time.monotonic()
                status = RemoteCall(self, folder, menu).play()
                took[name] = round(time.monotonic() - started, 2)
                self.assertEqual(status, 0, "the door never ended")
                self.assertTrue(stat.S_ISFIFO(os.lstat(folder.file(name)).st_mode))
                if code is not None:
                    self.assertRegex(folder.read("DPERR.LOG").decode(), LOG_LINE % (code, location))
        save_figure("fifo_at_each_file", took)

    def test_a_bulletin_that_is_a_device_is_written_in_place_and_a_fifo_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("a device node is made with mknod: root only")
        # A device node of the null device in the folder, and a FIFO.
        folder = door_folder(self, "kvl-bulletin-")
        color, plain = folder.file("SCORES.SCR"), folder.file("SCORES.BBS")
        os.mknod(color, 0o644 | stat.S_IFCHR, os.makedev(1, 3))
        os.mkfifo(plain)
        folder.write_config(bbs=BBS, color_bulletin=color, plain_bulletin=plain)
        self.assertEqual(RemoteCall(self, folder, ["1"]).play(), 0)
        self.assertTrue(stat.S_ISCHR(os.lstat(color).st_mode), "the device was replaced")
        self.assertTrue(stat.S_ISFIFO(os.lstat(plain).st_mode), "the FIFO was replaced")
        self.assertRegex(folder.read("DPERR.LOG").decode(), LOG_LINE % (75, 610))

        # A terminal as the colour bulletin, through a link: it receives the bulletin.
        folder = door_folder(self, "kvl-bulletin-")
        screen = kvltest.CallerLine()
        self.addCleanup(screen.close)
        folder.link("SCORES.SCR", screen.slave_path)
        folder.write_config(bbs=BBS, color_bulletin=folder.file("SCORES.SCR"),
                            plain_bulletin=folder.file("SCORES.BBS"))
        self.assertEqual(RemoteCall(self, folder, ["1"]).play(), 0)
        screen.wait_for("Korvalo")
        self.assertEqual(os.readlink(folder.file("SCORES.SCR")), screen.slave_path)
        self.assertIn(CALLER.encode(), folder.read("SCORES.BBS"))
        self.assertFalse(folder.exists("DPERR.LOG"))

    def test_a_read_only_score_file_or_bulletin_is_refused_with_70_and_kept(self):
        if os.geteuid() != 0:
            self.skipTest("the files are given to another user, the door runs as it: root only")
        nobody = 65534
        cases = [  # which file is read-only, and where the refusal is logged
            ("KVL.SCO", 450), ("SCORES.SCR", 600)]
        for name, location in cases:
            with self.subTest(name):
                # The folder is the door's to write, the file another user's.
                folder = door_folder(self, "kvl-readonly-")
                os.chmod(folder.path, 0o777)
                folder.write("SCORES.SCR", "old bulletin")
                folder.write_config(bbs=BBS, color_bulletin=folder.file("SCORES.SCR"),
                                    plain_bulletin=folder.file("SCORES.BBS"))
                for other in ("KVL.SCO", "SCORES.SCR"):
                    if other != name:
                        os.chown(folder.file(other), nobody, nobody)
                os.chmod(folder.file("KVL.SCO"), 0o444 if name == "KVL.SCO" else 0o644)
                before = os.stat(folder.file(name))
                content = folder.read(name)
                call = RemoteCall(self, folder, ["1"], preexec=lambda: (
                    os.setgroups([]), os.setgid(nobody), os.setuid(nobody)), chown=nobody)
                self.assertEqual(call.play(), 0)
                self.assertRegex(folder.read("DPERR.LOG").decode(), LOG_LINE % (70, location))
                after = os.stat(folder.file(name))
                self.assertEqual((after.st_ino, after.st_uid, after.st_mode),
                                 (before.st_ino, before.st_uid, before.st_mode))
                self.assertEqual(folder.read(name), content)


class Codes(unittest.TestCase):
    def to_the_save(self, folder, **kw):
        """A call played to the pause before its save."""
        call = RemoteCall(self, folder, ["1"], **kw)
        end = time.monotonic() + kvltest.DEADLINE
        while True:
            self.assertLess(time.monotonic(), end, "the game never ended")
            m = call.line.wait_for(PROMPTS)
            last = call.line.text(max(0, call.line.seen - 600))
            # The deals are random: a game may end in bankruptcy as well as after ten rounds.
            if m.group(0).startswith("Press") and ("completed playing" in last
                                                   or "You are bankrupt!" in last):
                return call
            call.line.type({"]ow. ": "L", "]uit. ": "Q", "<Y/N>? ": "Y", "(Y/N)? ": "N",
                            "Enter your selection ==> ": "1"}.get(
                m.group(0), "") + "\r")

    def test_a_hang_up_while_the_save_waits_for_the_lock_ends_the_call_at_once(self):
        import fcntl
        took = {}
        for how in ("the line", "SIGHUP"):
            with self.subTest(how):
                folder = door_folder(self, "kvl-lockwait-")
                scores = folder.read("KVL.SCO")
                with open(folder.file("KVL.SCO.LCK"), "w") as held:
                    fcntl.flock(held, fcntl.LOCK_EX)  # another node's save, never done
                    call = self.to_the_save(folder)
                    call.line.type("\r")
                    # The door is waiting for the lock once it has cleared the screen.
                    call.line.wait_for(re.compile(r"\x0c|\S"), deadline=5)
                    started = time.monotonic()
                    if how == "SIGHUP":
                        call.door.send_signal(signal.SIGHUP)
                    else:
                        call.line.hang_up()
                    status = call.door.wait(timeout=kvltest.DEADLINE)
                    took[how] = round(time.monotonic() - started, 2)
                self.assertEqual(status, 0)
                self.assertFalse(folder.exists("DPERR.LOG"),
                                 folder.exists("DPERR.LOG") and folder.read("DPERR.LOG"))
                self.assertEqual(folder.read("KVL.SCO"), scores)
        save_figure("hang_up_in_lock_wait_seconds", took)

    def test_a_folder_that_refuses_the_lock_file_gives_70(self):
        if os.geteuid() != 0:
            self.skipTest("the folder is another user's, the door runs as it: root only")
        folder = door_folder(self, "kvl-lockdenied-")
        os.chown(folder.file("KVL.SCO"), 65534, 65534)
        os.chmod(folder.path, 0o555)
        call = self.to_the_save(folder, chown=65534, preexec=lambda: (
            os.setgroups([]), os.setgid(65534), os.setuid(65534)))
        call.line.type("\r")
        call.line.wait_for("Error  70 in line  430")
        self.assertEqual(call.play(), 0)


def process_state(pid):
    """The state letter of /proc/PID/stat (T: stopped), or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def line_modes(line):
    """The settings of the caller's line as a program sees it, but for HUPCL, which the
    door clears so that its close never hangs up."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(line.slave)
    return [iflag, oflag, cflag & ~termios.HUPCL, lflag, ispeed, ospeed]


class Signals(unittest.TestCase):
    """Signals to a door with a console (in tmux) and a caller on a pseudo-terminal."""

    def setUp(self):
        self.tmux = kvltest.Tmux("kvl-signals")
        self.addCleanup(self.tmux.kill)

    def start(self):
        folder = door_folder(self, "kvl-signals-")
        line = kvltest.CallerLine()
        self.addCleanup(line.close)
        folder.link("COM1", line.slave_path)
        before = line_modes(line)
        door = kvltest.ConsoleDoor(self.tmux, "door%d" % len(self._cleanups), folder.path,
                                   "KVL.CFG")
        self.addCleanup(door.close)
        line.wait_for(PROMPTS)
        return door, line, before

    def alternate_screen(self, door):
        return self.tmux.run("display", "-p", "-t", door.name, "#{alternate_on}").strip() == "1"

    def test_every_signal_that_would_end_the_door_ends_the_call_as_sigterm_does(self):
        ended = []
        for sig in (signal.SIGTERM, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                    signal.SIGALRM, signal.SIGXCPU, signal.SIGPWR, signal.SIGRTMIN + 2):
            name = signal.Signals(sig).name if sig < signal.SIGRTMIN else "SIGRTMIN+2"
            with self.subTest(name):
                door, line, before = self.start()
                self.assertTrue(self.alternate_screen(door))
                os.kill(door.pid(), sig)
                self.assertEqual(door.exit_status(), "EXIT=0")
                self.assertFalse(self.alternate_screen(door), "the sysop's terminal left raw")
                self.assertTrue(any("Carrier Dropped" in r for r in door.state()[3]))
                self.assertEqual(line_modes(line), before, "the caller's line left raw")
                ended.append(name)
        save_figure("signals_ending_the_call", ended)

    def test_a_stop_puts_both_terminals_back_and_a_continue_takes_them_again(self):
        door, line, before = self.start()
        pid = door.pid()
        raw = line_modes(line)
        os.kill(pid, signal.SIGTSTP)
        self.assertEqual(kvltest.wait_until(lambda: process_state(pid) == "T"), True)
        self.assertFalse(self.alternate_screen(door))
        self.assertEqual(line_modes(line), before)
        os.kill(pid, signal.SIGCONT)
        self.assertTrue(kvltest.wait_until(lambda: self.alternate_screen(door)))
        self.assertEqual(kvltest.wait_until(lambda: line_modes(line) == raw), True)
        line.type("\r")
        line.wait_for(PROMPTS)  # and the call goes on
        self.assertTrue(any("Press [ENTER]" in r for r in door.state()[3]))

    def test_a_stop_without_a_console_is_ignored(self):
        folder = door_folder(self, "kvl-signals-")
        remote = RemoteCall(self, folder)
        remote.line.wait_for(PROMPTS)
        remote.door.send_signal(signal.SIGTSTP)
        remote.line.type("\r")
        remote.line.wait_for(PROMPTS)
        self.assertNotEqual(process_state(remote.door.pid), "T")


if __name__ == "__main__":
    kvltest.main()
