"""The make targets a sysop runs, on a machine without GoogleTest: GoogleTest's headers and
CMake files are hidden in a private mount namespace, and `make serve` and `make deb` still
build (the tests left out, said once), `make serve` answers on its port, and `make clean`
leaves the scores of the play folder alone."""
import glob
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

SOURCE = os.path.dirname(os.path.abspath(kvltest.DATA))
SAID = "GoogleTest not found: the programs are built without the tests"
HIDDEN = ["/usr/include/gtest"] + glob.glob("/usr/lib/*/cmake/GTest") + \
    glob.glob("/usr/lib/cmake/GTest") + glob.glob("/usr/src/googletest") + glob.glob("/usr/src/gtest")


class WithoutGoogleTest(unittest.TestCase):
    def setUp(self):
        if shutil.which("unshare") is None:
            self.fail("unshare (util-linux) is needed to hide GoogleTest")
        self.tmp = tempfile.mkdtemp(prefix="kvl-build-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.build = os.path.join(self.tmp, "build")
        self.play = os.path.join(self.tmp, "play")
        self.vars = "BUILD=%s PLAY_DIR=%s JOBS=4" % (self.build, self.play)

    def hidden(self, command):
        """argv that runs `command` with GoogleTest out of sight: each of its folders under
        an empty tmpfs in a mount namespace of its own (a user namespace when not root)."""
        mounts = "".join("mount -t tmpfs none %s && " % shlex.quote(d) for d in HIDDEN
                         if os.path.isdir(d) and not os.path.islink(d))
        self.assertIn("/usr/include/gtest", mounts)
        script = "%s cd %s && %s" % (mounts, shlex.quote(SOURCE), command)
        root = ["unshare", "-m", "--propagation", "private"] if os.geteuid() == 0 else \
            ["unshare", "-r", "-m", "--propagation", "private"]
        return root + ["sh", "-c", script]

    def test_make_serve_and_make_deb_build_and_make_clean_keeps_the_scores(self):
        serve = subprocess.Popen(
            self.hidden("test ! -e /usr/include/gtest/gtest.h && exec make %s serve SERVE_LISTEN=127.0.0.1:0"
                        % self.vars), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.addCleanup(lambda: serve.poll() is None and os.killpg(serve.pid, signal.SIGKILL))
        output = b""
        # The build takes minutes on a busy machine; the listening line ends the wait.
        for line in iter(serve.stdout.readline, b""):
            output += line
            if b"event=listening" in line:
                break
        shown = output.decode(errors="replace")[-3000:]
        port = re.search(rb"event=listening peer=127\.0\.0\.1:(\d+)", output)
        self.assertTrue(port, shown)
        self.assertEqual(output.count(SAID.encode()), 1, shown)
        port = int(port.group(1))
        with socket.create_connection(("127.0.0.1", port), timeout=kvltest.DEADLINE) as c:
            self.assertTrue(c.recv(64).startswith(b"\xff"))  # the host's telnet offers
        # Ctrl-C in the terminal: the whole group is told, and the host stops its way.
        os.killpg(serve.pid, signal.SIGINT)
        rest = serve.stdout.read()
        serve.stdout.close()
        serve.wait(timeout=kvltest.DEADLINE)
        self.assertIn(b"event=stopped", rest)
        self.assertFalse(os.path.exists(os.path.join(self.build, "unit_tests")))

        deb = subprocess.run(self.hidden("make %s deb" % self.vars), capture_output=True,
                             timeout=600)
        self.assertEqual(deb.returncode, 0, deb.stdout.decode(errors="replace")[-3000:])
        self.assertNotIn(SAID.encode(), deb.stdout)  # said once, when the folder was set up
        self.assertEqual(len(glob.glob(os.path.join(self.build, "korvalo_*.deb"))), 1)

        scores = os.path.join(self.play, "KVL.SCO")
        with open(scores, "wb") as f:
            f.write(b'"Jane Caller",12000\r\n')
        # Every build folder of the clean named: the source tree's own (a make test
        # running this) are not the test's to remove.
        clean = subprocess.run(["make", "-C", SOURCE, "BUILD=" + self.build,
                                "ASAN_BUILD=" + self.build + "-asan",
                                "FUZZ_BUILD=" + self.build + "-fuzz", "clean"],
                               capture_output=True, timeout=120)
        self.assertEqual(clean.returncode, 0, clean.stderr)
        self.assertFalse(os.path.exists(self.build))
        with open(scores, "rb") as f:
            self.assertEqual(f.read(), b'"Jane Caller",12000\r\n')


if __name__ == "__main__":
    kvltest.main()
