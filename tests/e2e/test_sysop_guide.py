"""The commands of docs/sysop.md, run as written: every block marked `sh`, in order, in a
mount namespace of its own where the Debian package built from this tree lies over /usr
and /etc, /var/log, /srv and /tmp are throw-away. Then the folder works as the guide
promises: kvlhost runs in it as its user, the serial recipe's link is in place, and the
socat recipe's three commands give a caller the door's credits over a pseudo-terminal."""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

SOURCE = os.path.dirname(os.path.abspath(kvltest.DATA))
BUILD = os.path.dirname(kvltest.KVL)
GUIDE = os.path.join(SOURCE, "docs", "sysop.md")

# As root already, the guide's sudo is the command itself.
PROLOGUE = 'set -eu\nsudo() { "$@"; }\n'
# After the guide: kvlhost as its service runs it, in its folder, as its user.
EPILOGUE = r"""
cd /srv/bbs/doors/kvl
stat -c 'owner %U' . KVL.SCO
sed -n 5p KVL.CFG
readlink COM1
id -nG bbs
setpriv --reuid=kvlhost --regid=kvlhost --clear-groups -- /usr/games/kvlhost --listen 127.0.0.1:0 2> host.log &
host=$!
i=0
until grep -q event=listening host.log; do i=$((i + 1)); [ $i -lt 600 ] || break; sleep 0.05; done
kill -TERM $host; wait $host || true
cat host.log
rm host.log
"""
# Then the socat recipe's three commands as its three terminals would run them, as the
# folder's user: the line, the caller (on a terminal of `script`'s) and the door.
SOCAT = r"""
rm -f /srv/bbs/doors/kvl/COM1
mount -t tmpfs none /tmp
owner="setpriv --reuid=kvlhost --regid=kvlhost --clear-groups --"
until_true() { i=0; until eval "$1"; do i=$((i + 1)); [ $i -lt 600 ] || { echo "never: $1"; return 1; }; sleep 0.05; done; }
line= caller= door=
trap 'kill -KILL $line $caller 2>/dev/null || true' EXIT
$owner sh -c "exec $1" 2>/dev/null & line=$!
until_true '[ -L /srv/bbs/doors/kvl/COM1 ] && [ -e /tmp/kvl-caller ]'
mkfifo /tmp/keys; exec 3<>/tmp/keys    # the caller's keyboard: open, and no key
$owner script -qfec "$2" /tmp/caller.txt <&3 >/dev/null 2>&1 & caller=$!
$owner sh -c "$3" </dev/null >/dev/null 2>&1 & door=$!
until_true 'grep -qs Presents /tmp/caller.txt'
echo caller-saw-the-credits
kill -TERM $line    # as Ctrl-C in its terminal: the line hangs up
wait $door; echo door-status=$?
"""


def blocks(text):
    return re.findall(r"^```sh\n(.*?)^```$", text, re.S | re.M)


class SysopGuide(unittest.TestCase):
    def test_every_sh_block_runs_as_written(self):
        if os.geteuid() != 0:
            self.skipTest("the guide's commands make users and own files: root only")
        with open(GUIDE) as f:
            text = f.read()
        runnable = blocks(text)
        self.assertGreaterEqual(len(runnable), 4, "the guide's runnable blocks")
        tmp = tempfile.mkdtemp(prefix="kvl-guide-")
        self.addCleanup(shutil.rmtree, tmp, True)
        r = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                            "-B", tmp], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        root = os.path.join(tmp, "root")
        subprocess.run(["dpkg-deb", "-x", glob.glob(os.path.join(tmp, "korvalo_*.deb"))[0], root],
                       check=True, timeout=60)
        socat = re.search(r"Trying a remote call on one machine.*?^```\n(.*?)^```$", text,
                          re.S | re.M).group(1).splitlines()
        self.assertEqual(len(socat), 3, socat)
        script = PROLOGUE + "".join("%s\necho guide-block-%d-done\n" % (b, n)
                                    for n, b in enumerate(runnable)) + EPILOGUE + \
            "set -- %s\n" % " ".join(shlex.quote(c) for c in socat) + SOCAT
        mounts = ["mount -t overlay overlay -o lowerdir=%s/usr:/usr /usr" % root,
                  "mount -t tmpfs none /srv"]
        for d in ("/etc", "/var/log"):
            up, work = (os.path.join(tmp, n + d.replace("/", "-")) for n in ("up", "work"))
            os.makedirs(up)
            os.makedirs(work)
            mounts.append("mount -t overlay overlay -o lowerdir=%s,upperdir=%s,workdir=%s %s"
                          % (d, up, work, d))
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                            " && ".join(mounts) + ' && exec sh -c "$0"', script],
                           capture_output=True, text=True, timeout=120, cwd=tmp)
        out = r.stdout
        self.assertEqual(r.returncode, 0, out + r.stderr)
        for n in range(len(runnable)):
            self.assertIn("guide-block-%d-done" % n, out, r.stderr)
        self.assertIn("owner kvlhost\nowner kvlhost\n/sbbs/node{node}/DOOR32.SYS\n/dev/stdin\n", out)
        self.assertIn("dialout", out)
        self.assertIn("event=listening", out)
        self.assertIn("event=stopped", out)
        self.assertIn("caller-saw-the-credits\ndoor-status=0\n", out)
        self.assertNotIn("bbs", subprocess.run(["getent", "passwd", "bbs"], capture_output=True,
                                               text=True).stdout)  # the real /etc is untouched


if __name__ == "__main__":
    kvltest.main()
