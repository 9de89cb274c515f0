// The door on a telnet port, SSH ports and web ports, without a BBS, run in the door folder:
// `kvlhost [OPTIONS]` listens; `kvlhost [--accounts FILE] accounts COMMAND` is
// the sysop's list of callers.
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "apps/version.h"
#include "host/accounts.h"
#include "host/log.h"
#include "host/server.h"
#include "host/web.h"
#include "scores/posix/store.h"
#include "scores/scores.h"

namespace {

const char kUsage[] =
    "usage: kvlhost [--listen ADDR:PORT] [--ssh ADDR:PORT]... [--host-key FILE]...\n"
    "               [--web ADDR:PORT]... [--origin URL]... [--trusted-proxy ADDR]...\n"
    "               [--user NAME] [--nodes N|A-B] [--minutes M] [--logins N] [--hashers N]\n"
    "               [--accounts FILE] [--users FILE] [--proxied ADDR:PORT]...\n"
    "       kvlhost [--accounts FILE] accounts list | add NAME | password NAME | remove NAME\n"
    "Run in the door folder. Defaults: 127.0.0.1:2323, no SSH or web port, the host keys\n"
    "KVLHOST_ED25519_KEY and KVLHOST_RSA_KEY (made on first start), 4 nodes, 60 minutes,\n"
    "64 log-ins, half the cores hashing, KVLHOST.DB (KVLHOST.USR, an older list, is taken\n"
    "over once). Started as root, it runs as --user NAME, else as the folder's owner.\n";

bool Number(const std::string& text, int low, int high, int& value) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::stoi(text);
  return value >= low && value <= high;
}

// --nodes N (1 to N) or A-B: the nodes of this host, up to 99.
bool NodeRange(const std::string& text, kvl::host::HostOptions& o) {
  std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    o.firstNode = 1;
    return Number(text, 1, 99, o.nodes);
  }
  int last = 0;
  if (!Number(text.substr(0, dash), 1, 99, o.firstNode) ||
      !Number(text.substr(dash + 1), o.firstNode, 99, last))
    return false;
  o.nodes = last - o.firstNode + 1;
  return true;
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

// A line from the terminal, not shown while typed; from a pipe as it comes.
bool ReadSecret(const char* prompt, std::string& line) {
  std::fputs(prompt, stderr);
  termios old{};
  bool tty = tcgetattr(0, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(0, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return ok;
}

// The new password, typed twice; empty when it was refused.
std::string NewPassword(const kvl::host::HashCost& cost) {
  using namespace kvl::host;
  std::string first, second;
  if (!ReadSecret("New password: ", first) || !ReadSecret("The same password again: ", second))
    return {};
  if (first != second) {
    std::fputs("kvlhost: the two were not the same\n", stderr);
    return {};
  }
  if (first.size() < kPasswordMin || first.size() > kPasswordMax) {
    std::fprintf(stderr, "kvlhost: a password has %zu to %zu characters\n", kPasswordMin,
                 kPasswordMax);
    return {};
  }
  if (CommonPassword(first)) {
    std::fputs("kvlhost: that password is too common\n", stderr);
    return {};
  }
  std::string hash = HashPassword(first, cost);
  if (hash.empty()) std::fputs("kvlhost: cannot hash the password\n", stderr);
  return hash;
}

std::string Date(long long seconds) {
  if (seconds <= 0) return "-";
  time_t t = static_cast<time_t>(seconds);
  tm local;
  localtime_r(&t, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

int AccountsCommand(const kvl::host::HostOptions& o, int argc, char** argv, int at) {
  using namespace kvl::host;
  std::string command = at < argc ? argv[at] : "";
  std::string name = at + 1 < argc ? argv[at + 1] : "";
  bool needsName = command == "add" || command == "password" || command == "remove";
  if ((command != "list" && !needsName) || (needsName && name.empty()) ||
      at + (needsName ? 2 : 1) != argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string error, runAs;
  FileOwner owner;
  // Started as root, as the host's own account: the database stays the host's.
  if (!ChooseAccount(o.user, runAs, owner, error) || !BecomeAccount(runAs, owner, error)) {
    std::fprintf(stderr, "kvlhost: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> notes;
  if (!PrepareAccounts(o.accounts, o.users, error, notes)) {
    std::fprintf(stderr, "kvlhost: %s\n", error.c_str());
    return 1;
  }
  for (const auto& n : notes) std::fprintf(stderr, "kvlhost: %s\n", n.c_str());
  Accounts accounts;
  if (!accounts.Open(o.accounts)) {
    std::fprintf(stderr, "kvlhost: %s\n", accounts.Error().c_str());
    return 1;
  }
  if (command == "list") {
    std::vector<AccountRow> rows;
    if (!accounts.List(rows)) {
      std::fprintf(stderr, "kvlhost: %s\n", accounts.Error().c_str());
      return 1;
    }
    std::printf("%-30s  %-16s  %-16s  %s\n", "Name", "Created", "Last log-in", "Failures");
    for (const auto& r : rows)
      std::printf("%-30s  %-16s  %-16s  %d\n", r.name.c_str(), Date(r.created).c_str(),
                  Date(r.lastLogIn).c_str(), r.failures);
    return 0;
  }
  std::string stored = kvl::StoredName(name);
  // A caller who has a record gets the account of its very spelling: the door
  // tells records apart by letter case.
  kvl::ScoreTable scores;
  if (command == "add" && kvl::LoadScoreFile(".", scores) == 0)
    for (const auto& r : scores.records)
      if (SameName(r.PlayerName, stored)) stored = r.PlayerName;
  if (!ValidName(stored)) {
    std::fprintf(stderr,
                 "kvlhost: a name has 1 to %zu printable characters, no blank first or "
                 "last\n",
                 kNameMax);
    return 2;
  }
  User user;
  auto found = accounts.Find(stored, user);
  if (found == Accounts::Result::kFailed) {
    std::fprintf(stderr, "kvlhost: %s\n", accounts.Error().c_str());
    return 1;
  }
  if (command != "add" && found == Accounts::Result::kNone) {
    std::fprintf(stderr, "kvlhost: no account \"%s\"\n", stored.c_str());
    return 1;
  }
  if (command == "add" && found == Accounts::Result::kOk) {
    std::fprintf(stderr, "kvlhost: \"%s\" has an account already\n", user.name.c_str());
    return 1;
  }
  Accounts::Result r;
  if (command == "remove") {
    r = accounts.Remove(user.name);
  } else {
    std::string hash = NewPassword(o.rules.cost);
    if (hash.empty()) return 1;
    r = command == "add" ? accounts.Add(stored, hash, "", user)
                         : accounts.SetPassword(user.name, hash);
  }
  if (r != Accounts::Result::kOk) {
    std::fprintf(stderr, "kvlhost: %s\n", accounts.Error().c_str());
    return 1;
  }
  std::printf("%s \"%s\"\n",
              command == "add"        ? "Added"
              : command == "password" ? "New password for"
                                      : "Removed",
              command == "add" ? stored.c_str() : user.name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kvl::host::HostOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (HelpOrVersion(a, kUsage, "kvlhost")) return 0;
    if (a == "accounts") return AccountsCommand(o, argc, argv, i + 1);
    bool ok = i + 1 < argc;
    std::string v = ok ? argv[++i] : "";
    if (ok && a == "--listen")
      o.ports.push_back({kvl::host::PortKind::kTelnet, v});
    else if (ok && a == "--nodes")
      ok = NodeRange(v, o);
    else if (ok && a == "--minutes")
      ok = Number(v, 1, 1440, o.minutes);
    else if (ok && a == "--logins")
      ok = Number(v, 1, 1000, o.logins);
    else if (ok && a == "--hashers")
      ok = Number(v, 1, 256, o.hashers);
    else if (ok && a == "--accounts")
      ok = !v.empty(), o.accounts = v;
    else if (ok && a == "--users")
      ok = !v.empty(), o.users = v;
    else if (ok && a == "--web")
      o.ports.push_back({kvl::host::PortKind::kWeb, v});
    else if (ok && a == "--proxied")
      o.ports.push_back({kvl::host::PortKind::kProxied, v});
    else if (ok && a == "--origin")
      ok = v.find("://") != std::string::npos, o.origins.push_back(v);
    else if (ok && a == "--trusted-proxy")
      ok = !v.empty(), o.trustedProxies.push_back(v);
    else if (ok && a == "--ssh")
      o.ports.push_back({kvl::host::PortKind::kSsh, v});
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
  for (const auto& port : o.ports)
    if (port.kind == kvl::host::PortKind::kProxied && o.trustedProxies.empty()) {
      std::fputs("kvlhost: --proxied takes calls only from a --trusted-proxy: name one\n", stderr);
      return 2;
    }
  o.door = FindDoor();
  if (o.door.empty()) {
    std::fputs("kvlhost: no kvl beside kvlhost or in this folder\n", stderr);
    return 1;
  }
  bool web = false;
  for (const auto& p : o.ports) web = web || p.kind == kvl::host::PortKind::kWeb;
  if (web) {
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
