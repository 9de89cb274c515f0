"""A failure names its cause beyond DPERR.LOG: the real door, in a mount namespace of its
own whose /dev/log is a datagram socket of this test's, sends one line to the system log
(ident kvl) with the code, the location, the file's path and the system's error text, and
the same line to standard error; DPERR.LOG keeps its form."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402
from test_attacks import LOG_LINE, RemoteCall, door_folder  # noqa: E402

# /dev on a tmpfs of the namespace: the devices the door uses bound from the real one, and
# the stand-in log socket as /dev/log.
NAMESPACE = r"""set -e
old="$1"; log="$2"; shift 2
mount --rbind /dev "$old"
mount -t tmpfs none /dev
for n in null zero urandom random tty; do touch /dev/$n; mount --bind "$old/$n" /dev/$n; done
mkdir /dev/pts; mount --rbind "$old/pts" /dev/pts
ln -s /proc/self/fd /dev/fd
touch /dev/log; mount --bind "$log" /dev/log
exec "$@"
"""


class FailureReports(unittest.TestCase):
    def setUp(self):
        if shutil.which("unshare") is None:
            self.fail("unshare (util-linux) is needed for a private /dev/log")
        self.tmp = tempfile.mkdtemp(prefix="kvl-log-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.mkdir(os.path.join(self.tmp, "dev"))
        self.log_path = os.path.join(self.tmp, "log")
        self.log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.log.close)
        self.log.bind(self.log_path)
        os.chmod(self.log_path, 0o666)
        self.stderr = open(os.path.join(self.tmp, "stderr"), "w+b")
        self.addCleanup(self.stderr.close)
        user = [] if os.geteuid() == 0 else ["-r"]
        self.wrapper = ["unshare", *user, "-m", "--propagation", "private", "sh", "-c", NAMESPACE,
                        "sh", os.path.join(self.tmp, "dev"), self.log_path]

    def logged(self, *texts):
        """The system log's lines until one holds every text (or the deadline)."""
        lines, end = [], time.monotonic() + kvltest.DEADLINE
        self.log.settimeout(0.1)
        while time.monotonic() < end:
            try:
                lines.append(self.log.recv(4096).decode(errors="replace"))
            except socket.timeout:
                continue
            if all(t in lines[-1] for t in texts):
                return lines[-1]
        self.fail("no log line with %r; the log had %r" % (texts, lines))

    def check(self, folder, code, location, path, error):
        self.assertRegex(folder.read("DPERR.LOG").decode(), LOG_LINE % (code, location))
        line = self.logged("ERROR %d at line %d" % (code, location), path)
        # <priority>, then the time, the ident with the process id, and the door's words.
        self.assertRegex(line, r"^<\d+>.* kvl\[\d+\]: Korvalo ERROR %d at line %d \(.+\): %s: %s$"
                         % (code, location, re.escape(path), error))
        self.stderr.seek(0)
        said = self.stderr.read().decode()
        self.assertRegex(said, r"^Korvalo ERROR %d at line %d \(.+\): %s: %s\n$"
                         % (code, location, re.escape(path), error))

    def test_a_missing_drop_file(self):
        folder = door_folder(self, "kvl-nodrop-")
        os.remove(folder.file("DOOR.SYS"))
        call = RemoteCall(self, folder, wrapper=self.wrapper, stderr=self.stderr)
        self.assertEqual(call.play(), 0)
        self.check(folder, 53, 200, os.path.realpath(folder.file("DOOR.SYS")),
                   "No such file or directory")

    def test_a_read_only_score_file(self):
        folder = door_folder(self, "kvl-rosco-")
        os.chmod(folder.file("KVL.SCO"), 0o444)
        call = RemoteCall(self, folder, ["1"], wrapper=self.wrapper, stderr=self.stderr)
        self.assertEqual(call.play(), 0)
        self.check(folder, 70, 450, os.path.realpath(folder.file("KVL.SCO")),
                   "(?i:permission denied)")


if __name__ == "__main__":
    kvltest.main()
