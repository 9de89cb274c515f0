// The door on a telnet port, SSH ports and web ports, without a BBS: `kvlhost [--listen
// ADDR:PORT] [--ssh ADDR:PORT]... [--web ADDR:PORT]... [--host-key FILE]... [--user NAME]
// [--nodes N] [--minutes M] [--users FILE]`, run in the door folder.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/version.h"
#include "host/log.h"
#include "host/server.h"
#include "host/web.h"

namespace {

const char kUsage[] =
    "usage: kvlhost [--listen ADDR:PORT] [--ssh ADDR:PORT]... [--host-key FILE]...\n"
    "               [--web ADDR:PORT]... [--origin URL]... [--trusted-proxy ADDR]...\n"
    "               [--user NAME] [--nodes N] [--minutes M] [--users FILE]\n"
    "Run in the door folder. Defaults: 127.0.0.1:2323, no SSH or web port, the host keys\n"
    "KVLHOST_ED25519_KEY and KVLHOST_RSA_KEY (made on first start), 4 nodes, 60 minutes,\n"
    "KVLHOST.USR. Started as root, it runs as --user NAME, else as the folder's owner.\n";

bool Number(const std::string& text, int low, int high, int& value) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::stoi(text);
  return value >= low && value <= high;
}

// kvl beside this program, else in the door folder.
std::string FindDoor() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    std::string beside = path.substr(0, slash + 1) + "kvl";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) && access("kvl", X_OK) == 0) return std::string(cwd) + "/kvl";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  kvl::host::HostOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      PrintVersion("kvlhost");
      return 0;
    }
    bool ok = i + 1 < argc;
    std::string v = ok ? argv[++i] : "";
    if (ok && a == "--listen")
      o.listen = v;
    else if (ok && a == "--web")
      o.web.push_back(v);
    else if (ok && a == "--origin")
      ok = v.find("://") != std::string::npos, o.origins.push_back(v);
    else if (ok && a == "--trusted-proxy")
      ok = !v.empty(), o.trustedProxies.push_back(v);
    else if (ok && a == "--nodes")
      ok = Number(v, 1, 99, o.nodes);
    else if (ok && a == "--minutes")
      ok = Number(v, 1, 1440, o.minutes);
    else if (ok && a == "--users")
      ok = !v.empty(), o.users = v;
    else if (ok && a == "--ssh")
      o.ssh.push_back(v);
    else if (ok && a == "--host-key")
      ok = !v.empty(), o.hostKeys.push_back(v);
    else if (ok && a == "--user")
      ok = !v.empty(), o.user = v;
    else
      ok = false;
    if (!ok) {
      std::fprintf(stderr, "kvlhost: %s%s%s is not understood\n%s", a.c_str(), v.empty() ? "" : " ",
                   v.c_str(), kUsage);
      return 2;
    }
  }
  o.door = FindDoor();
  if (o.door.empty()) {
    std::fputs("kvlhost: no kvl beside kvlhost or in this folder\n", stderr);
    return 1;
  }
  if (!o.web.empty()) {
    o.webRoot = kvl::host::FindWebRoot();
    if (o.webRoot.empty()) {
      std::fputs("kvlhost: no web folder beside kvlhost or in ../share/korvalo/web\n", stderr);
      return 1;
    }
  }
  if (access(o.doorConfig.c_str(), R_OK) != 0)
    kvl::host::WriteLog({.event = "note",
                         .detail = "no KVL.CFG in this folder: each node gets one naming the "
                                   "BBS kvlhost, without bulletins (run kvlsetup to write one)"});
  return kvl::host::RunHost(o);
}
