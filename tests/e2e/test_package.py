"""The manual pages and the Debian package: every page in man/ renders without a groff
warning; the package built by CPack from this build holds the programs, the pages and
the template door folder, passes lintian, and installs, reinstalls and removes with dpkg
in a throw-away root (never the real one), leaving a sysop's door folder alone."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402

BUILD = os.path.dirname(kvltest.KVL)
MAN = os.path.join(os.path.dirname(os.path.abspath(kvltest.DATA)), "man")
PAGES = sorted(glob.glob(os.path.join(MAN, "*.[1-9]")))
EXPECTED = ["usr/games/kvl", "usr/games/kvlsetup", "usr/games/kvlhost", "usr/games/kvlscores",
            "usr/games/kvlleague",
            "usr/share/korvalo/door/KVL.TXT", "usr/share/korvalo/door/KVL.SCO", "usr/share/doc/korvalo/copyright",
            "usr/share/doc/korvalo/changelog.Debian.gz", "usr/share/doc/korvalo/README.md",
            "usr/share/doc/korvalo/sysop.md"] + \
    ["usr/share/doc/korvalo/examples/" + n for n in ("README.md", "DOOR.SYS", "DOOR32.SYS", "kvl-serial")] + \
    ["usr/lib/korvalo/kvl-serial", "usr/lib/systemd/system/kvlhost.service",
     "usr/lib/systemd/system/kvl-serial@.service"]
if os.path.exists(os.path.join(BUILD, "kvlhost")):  # the host, once the tree builds it
    EXPECTED.append("usr/games/kvlhost")


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)


class ManualPages(unittest.TestCase):
    def test_every_page_renders(self):
        self.assertGreaterEqual(len(PAGES), 2, MAN)
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
        for page in PAGES:
            r = run("man", "--warnings", "-l", page, env=env)
            self.assertEqual(r.returncode, 0, page + r.stderr)
            self.assertEqual(r.stderr, "", page)
            name = os.path.basename(page).rsplit(".", 1)[0]
            self.assertIn("NAME\n       %s " % name, r.stdout, page)
            self.assertIn("SYNOPSIS", r.stdout, page)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kvl-deb-")
        r = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                "-B", cls.tmp)
        if r.returncode != 0:
            raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
        debs = glob.glob(os.path.join(cls.tmp, "korvalo_*.deb"))
        if len(debs) != 1:
            raise AssertionError("cpack made %s" % debs)
        cls.deb = debs[0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_contents(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout
        for path in EXPECTED + ["usr/share/man/man%s/%s.gz" % (p[-1], os.path.basename(p))
                                for p in PAGES]:
            self.assertIn(" ./" + path, listing)
        for line in listing.splitlines():
            self.assertIn(" root/root ", line)
        fields = run("dpkg-deb", "-f", self.deb, "Package", "Section", "Depends").stdout
        self.assertIn("Package: korvalo", fields)
        self.assertIn("Section: games", fields)
        self.assertIn("libncursesw6", fields)
        self.assertIn("libsodium23", fields)

    def test_lintian(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed")
        r = run("lintian", "--pedantic", "--info", self.deb)
        tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
        self.assertEqual(tags, [], r.stdout)

    def test_install_reinstall_remove_in_a_throwaway_root(self):
        root = tempfile.mkdtemp(prefix="kvl-root-")
        self.addCleanup(shutil.rmtree, root, True)
        admin = os.path.join(root, "var/lib/dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        # The root has no libc6 and friends: dependencies are the real system's business.
        dpkg = ["dpkg", "--root=" + root, "--force-depends", "--force-not-root",
                "--force-script-chrootless", "--log=/dev/null"]
        r = run(*dpkg, "-i", self.deb)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for path in EXPECTED:
            self.assertTrue(os.path.isfile(os.path.join(root, path)), path)
        self.assertIn("Status: install ok installed", run(*dpkg, "-s", "korvalo").stdout)
        r = run(os.path.join(root, "usr/games/kvl"), "--help")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("kvl LOCAL", r.stdout)
        r = run("man", "-l", os.path.join(root, "usr/share/man/man6/kvl.6.gz"),
                env=dict(os.environ, MANWIDTH="80"))
        self.assertIn("kvl - Korvalo", r.stdout)

        # The services, as systemd reads them: their programs are the root's, seen at their
        # paths in a mount namespace of this test's.
        units = os.path.join(root, "usr/lib/systemd/system")
        user = [] if os.geteuid() == 0 else ["-r"]
        r = run("unshare", *user, "-m", "--propagation", "private", "sh", "-c",
                'mount --bind "$1/usr/games" /usr/games && exec systemd-analyze verify --man=no '
                '"$2/kvlhost.service" "$2/kvl-serial@ttyS0.service"', "sh", root, units)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

        # A sysop's door folder, copied from the template and played in.
        door = os.path.join(root, "srv/bbs/doors/kvl")
        shutil.copytree(os.path.join(root, "usr/share/korvalo/door"), door)
        scores = b'"Last Champ",123000\r\n"Jane Caller",9000,"12-01-2026"\r\n'
        with open(os.path.join(door, "KVL.SCO"), "wb") as f:
            f.write(scores)
        r = run(*dpkg, "-i", self.deb)  # an update over it
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run(*dpkg, "-r", "korvalo")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for path in EXPECTED:
            self.assertFalse(os.path.exists(os.path.join(root, path)), path)
        self.assertFalse(os.path.exists(os.path.join(root, "usr/share/korvalo")))
        self.assertNotIn("install ok installed", run(*dpkg, "-s", "korvalo").stdout)
        with open(os.path.join(door, "KVL.SCO"), "rb") as f:
            self.assertEqual(f.read(), scores)


if __name__ == "__main__":
    kvltest.main()
