"""A caller in a real browser: Debian's chromium, headless, driven by playwright-core
(web/node_modules, as web/package-lock.json pins it) through browser_call.js. The page
comes from build/kvlhost --web itself, and once more through nginx over https and wss
with a self-signed certificate for a name mapped to 127.0.0.1 (so the mixed-content
rule applies, as it would not to 127.0.0.1)."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvltest  # noqa: E402
import test_host  # noqa: E402
import test_web  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "browser_call.js")
PLAYWRIGHT = os.path.join(HERE, "..", "..", "web", "node_modules", "playwright-core")
CHROMIUM = "/usr/bin/chromium"
NGINX = "/usr/sbin/nginx"
BOXES = "\u250c\u2500\u2500\u2500\u2500\u2500\u2510" * 3
BOTTOMS = "\u2514\u2500\u2500\u2500\u2500\u2500\u2518" * 3
TOTAL = re.compile(r"\u2502 Total: \d+")

NGINX_CONF = """
daemon off;
master_process off;
pid {dir}/nginx.pid;
error_log {dir}/nginx-error.log;
events {{}}
http {{
  access_log off;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.1:{port} ssl;
    server_name kvl.test;
    ssl_certificate {dir}/cert.pem;
    ssl_certificate_key {dir}/key.pem;
{locations}
  }}
}}
"""


def locations(web_port):
    """The recipe of docs/sysop.md: the page, and /ws as a WebSocket with the caller's address."""
    return """
    location / {{
      proxy_pass http://127.0.0.1:{p};
      proxy_set_header Host $http_host;
    }}
    location /ws {{
      proxy_pass http://127.0.0.1:{p};
      proxy_http_version 1.1;
      proxy_set_header Upgrade $http_upgrade;
      proxy_set_header Connection "upgrade";
      proxy_set_header Host $http_host;
      proxy_set_header X-Forwarded-For $remote_addr;
      proxy_read_timeout 1h;
    }}""".format(p=web_port)


class BrowserCalls(test_web.WebHostCase):
    def setUp(self):
        self.assertTrue(os.access(CHROMIUM, os.X_OK), "missing: " + CHROMIUM)
        self.assertTrue(shutil.which("node"), "missing: node")
        self.assertTrue(os.path.isdir(PLAYWRIGHT), "missing: playwright-core (npm ci in web/)")
        super().setUp()

    def call(self, url, name, *chromium_args, env=None):
        shot = self.folder.file("%s.png" % name.replace(" ", "-"))
        run = subprocess.run(["node", SCRIPT, url, shot, name, test_host.PASSWORD,
                              *chromium_args], capture_output=True, timeout=300,
                             env=dict(os.environ, **(env or {})))
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        seen = json.loads(run.stdout)
        if os.environ.get("KVL_KEEP_SCREENSHOT") and os.path.exists(shot):
            shutil.copy(shot, os.environ["KVL_KEEP_SCREENSHOT"])
        self.assertTrue(os.path.exists(shot) and os.path.getsize(shot) > 1000,
                        "no card table seen: %s" % seen["prompts"])
        return seen

    def assertPlayed(self, seen, name, phone=False, renderer="webgl"):
        self.assertTrue(seen["fontLoaded"], "DejaVu Sans Mono was not loaded")
        self.assertEqual(seen["renderer"], renderer)
        self.assertTrue(seen["fits"], "80 x 25 at %d px is wider or taller than the window" %
                        seen["fontSize"])
        self.assertEqual(seen["lineShown"], phone, "the line field is for touch screens only")
        if not phone:
            # 1000 x 640 fits 80 x 25 at a font larger than 12 px.
            self.assertGreaterEqual(seen["fontSize"], 12)
            self.assertEqual(seen["mended"], "Your name: " + name[:2], "Backspace did not erase")
        table = seen["table"]
        self.assertEqual(table[6][39:60], BOXES, "\n".join(table))
        self.assertEqual(table[10][39:60], BOTTOMS, "\n".join(table))
        self.assertRegex(table[8], TOTAL)
        self.assertRegex(table[13], TOTAL)
        self.assertTrue(seen.get("settled"), "no round settled: %s" % seen["prompts"])
        self.assertIn("The call has ended.  Press Enter to call again.", "\n".join(seen["last"]))

    def test_a_new_caller_plays_a_round_in_the_page_of_the_web_port(self):
        host = self.start_host()
        seen = self.call("http://127.0.0.1:%d/" % host.web, "Browser Caller",
                         env={"KVL_PLAIN_WS": "ws://127.0.0.1:%d/ws" % host.web})
        self.assertEqual(seen["plainSocket"], "opened", "the check of the https case would fail")
        self.assertPlayed(seen, "Browser Caller")
        host.wait_log("end", where="how=door-ended status=0")

    def test_on_a_phone_without_webgl_the_answers_go_through_the_line_field(self):
        host = self.start_host()
        # Without WebGL, as on many phones' older browsers: the DOM renderer draws.
        seen = self.call("http://127.0.0.1:%d/" % host.web, "Phone Caller", "--disable-webgl",
                         env={"KVL_PHONE": "1"})
        self.assertPlayed(seen, "Phone Caller", phone=True, renderer="dom")
        host.wait_log("end", where="how=door-ended status=0")

    def test_the_same_through_nginx_over_https_and_wss(self):
        self.assertTrue(os.access(NGINX, os.X_OK), "missing: " + NGINX)
        self.assertTrue(shutil.which("openssl"), "missing: openssl")
        tls = self.folder.file("tls")
        os.mkdir(tls)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=kvl.test", "-addext", "subjectAltName=DNS:kvl.test",
                        "-keyout", os.path.join(tls, "key.pem"),
                        "-out", os.path.join(tls, "cert.pem")], check=True, capture_output=True)
        # nginx takes no port 0: a port the kernel just gave out, taken at once.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        # The page's own origin allowed on kvlhost's port too, so that only the browser's
        # mixed-content rule stands between the https page and a plain ws:// call there.
        host = self.start_host("--trusted-proxy", "127.0.0.1",
                               "--origin", "https://kvl.test:%d" % port)
        with open(os.path.join(tls, "nginx.conf"), "w") as f:
            f.write(NGINX_CONF.format(dir=tls, port=port, locations=locations(host.web)))
        kvltest.start_nginx(self, tls, port, NGINX)

        seen = self.call("https://kvl.test:%d/" % port, "Secure Caller",
                         "--host-resolver-rules=MAP kvl.test 127.0.0.1",
                         "--ignore-certificate-errors",
                         env={"KVL_PLAIN_WS": "ws://kvl.test:%d/ws" % host.web})
        self.assertIn(seen["plainSocket"], ("SecurityError", "blocked"),
                      "ws:// from an https page was let through")
        self.assertPlayed(seen, "Secure Caller")
        host.wait_log("connect", where='peer="127.0.0.1 via 127.0.0.1:')


if __name__ == "__main__":
    kvltest.main()
