#include "host/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "host/address.h"
#include "host/aside.h"
#include "host/limits.h"
#include "host/log.h"
#include "host/nodes.h"
#include "host/proxy_header.h"
#include "host/spawner.h"
#include "host/ssh_module.h"
#include "host/telnet_link.h"
#include "host/web.h"
#include "platform/posix/clock.h"
#include "platform/posix/files.h"
#include "platform/posix/signals.h"
#include "scores/posix/store.h"
#include "scores/scores.h"

namespace kvl::host {

namespace {

// The channel between a call's process and the listener: a line each way.
// Call to listener: "ADDRESS a" (answered OK or BUSY), "NAMED", "GUESS name"
// (answered "WAIT seconds"), "WRONG name", "RIGHT name", "HASH" (answered "GO"
// when a hasher is free), "HASHED", "NEW name", "LOGIN record name" (answered
// "NODE n" or "BUSY"), "END how detail", "DOOR" just before the door starts,
// "EXECFAIL reason" when that failed; over SSH also "STARTED" once the door
// runs and "CLOSED how status" at its end (the relay's).
constexpr int kSocketFd = 3;   // the caller's socket in a call's process and its door
constexpr int kChannelFd = 4;  // the line to the listener, closed when the door starts
constexpr int kDoorErrFd = 5;  // the pipe to the listener's log, the door's standard error

constexpr double kDrainSeconds = 5;  // a closed call's last bytes may take this long to go
constexpr double kDrainTick = 0.1;   // how often a draining socket is looked at
constexpr std::size_t kMaxDraining = 256;
constexpr double kTermAfter = 15, kKillAfter = 30;  // a door that outlives the hang-up
constexpr int kDoorLinesLogged = 20;                // a call's door's stderr, then counted

const char kBoardBusy[] = "The board is busy.  Please call again later.\r\n";
const char kNodesBusy[] = "All nodes are busy.  Please call again later.\r\n";
const char kBoardBusyWhy[] = "The board is busy.  Please call again later.";

int gSignalPipe = -1;
const SshModule* gSsh = nullptr;  // loaded for an SSH port only
std::string gAddressKey;          // the call process's caller, as the listener keys it
std::string gChannelIn;           // answers read and not yet taken

void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(gSignalPipe, &b, 1);
  errno = saved;
}

void SendQuietly(int fd, const std::string& text) {
  [[maybe_unused]] ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal-" + std::to_string(WTERMSIG(status));
  return "?";
}

// The caller is still on the line: no hang-up seen and no end of the stream.
bool CallerStillThere(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) < 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) return false;
  if (p.revents & POLLIN) {
    char b;
    ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      return false;
  }
  return true;
}

// --- The call process's side of the channel ---

void Say(const std::string& line) { WriteAll(kChannelFd, line + "\n"); }

// The listener's answer to `line`; empty when none came by `deadline`.
std::string Ask(const std::string& line, double deadline) {
  Say(line);
  for (;;) {
    std::size_t nl = gChannelIn.find('\n');
    if (nl != std::string::npos) {
      std::string answer = gChannelIn.substr(0, nl);
      gChannelIn.erase(0, nl + 1);
      return answer;
    }
    double left = deadline - MonotonicSeconds();
    if (left <= 0) return {};
    pollfd p{kChannelFd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char buf[256];
    ssize_t n = read(kChannelFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    gChannelIn.append(buf, static_cast<std::size_t>(n));
  }
}

class Reporter : public LoginEvents {
 public:
  void Named() override { Say("NAMED"); }
  double GuessWait(const std::string& name) override {
    std::string a = Ask("GUESS " + name, MonotonicSeconds() + 10);
    return a.rfind("WAIT ", 0) == 0 ? std::atof(a.c_str() + 5) : 0;
  }
  void WrongPassword(const std::string& name) override { Say("WRONG " + name); }
  void RightPassword(const std::string& name) override { Say("RIGHT " + name); }
  bool HashTurn(double deadline) override { return Ask("HASH", deadline) == "GO"; }
  void HashDone() override { Say("HASHED"); }
  void NewCaller(const std::string& name) override { Say("NEW " + name); }
};

// Whether KVL.SCO holds a record (or last month's best) of `name`, letter case aside.
bool ScoreFileHolds(const std::string& name) {
  ScoreTable t;
  int code = LoadScoreFile(".", t);
  if (code == fail::kFileNotFound) return false;  // no score file yet: no records
  if (code != 0) return true;                     // unreadable: no new name on a guess
  if (SameName(t.LastMonthName, name)) return true;
  for (const auto& r : t.records)
    if (SameName(r.PlayerName, name)) return true;
  return false;
}

void CloseFrom(unsigned int first) {
  if (close_range(first, ~0U, 0) == 0) return;
  long max = sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
}

// The PROXY header at the start of a proxied call, read byte by byte so that not one
// byte of the call's own is taken; false for none within ten seconds, or one that names
// no caller.
bool TakeProxyHeader(int fd, ProxyHeader& header) {
  const double deadline = MonotonicSeconds() + 10;
  std::string got;
  for (;;) {
    std::size_t length = 0;
    ProxyParse r = ParseProxyHeader(got, header, length);
    if (r == ProxyParse::kDone) return !header.address.empty();
    if (r == ProxyParse::kBad) return false;
    double left = deadline - MonotonicSeconds();
    pollfd p{fd, POLLIN, 0};
    int ready = left > 0 ? poll(&p, 1, static_cast<int>(left * 1000) + 1) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char b;
    ssize_t n = recv(fd, &b, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return false;
    got += b;
  }
}

// A call's process, from the fork: the descriptors at their places, then the front
// of the port's kind.
[[noreturn]] void RunCall(const HostOptions& o, const std::vector<HostKey>& keys, PortKind kind,
                          int sock, int channel, int err, const std::string& peer) {
  for (int sig : EndingSignals())
    if (sig != SIGHUP) signal(sig, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  // A session of its own: a Ctrl-C or a hang-up of the host's terminal reaches
  // the host, which hangs up its calls itself, and never a door directly.
  setsid();
  // The socket, the channel and the door's log pipe at fixed numbers; nothing else
  // of the host. The process itself logs on the host's standard error.
  int s = fcntl(sock, F_DUPFD, 10), c = fcntl(channel, F_DUPFD, 10), e = fcntl(err, F_DUPFD, 10);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (s < 0 || c < 0 || e < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
      dup2(s, kSocketFd) < 0 || dup2(c, kChannelFd) < 0 || dup2(e, kDoorErrFd) < 0)
    _exit(1);
  CloseFrom(kDoorErrFd + 1);
  switch (kind) {
    case PortKind::kTelnet:
      break;
    case PortKind::kSsh: {
      SshCall call;
      call.keys = keys;
      call.rules.authSeconds = o.sshAuthSeconds;
      call.rules.login = o.rules;
      call.accounts = o.accounts;
      call.peer = peer;
      call.reportFd = kChannelFd;
      call.doorSide = [&o](int doorFd, const std::optional<User>& known, int channelFd) {
        if (channelFd != kChannelFd && dup2(channelFd, kChannelFd) < 0) _exit(1);
        if (channelFd != kChannelFd) close(channelFd);
        // SSH callers' terminals vary: the door asks what they show.
        LogInAndRunDoor(o, doorFd, known ? known->name : "", "--caller=auto");
      };
      gSsh->runSshCall(call, kSocketFd);
      _exit(1);
    }
    case PortKind::kWeb:
      // The browser's own socket, its 101 sent: a browser shows UTF-8, never code page 437.
      LogInAndRunDoor(o, kSocketFd, "", "--caller=utf8", true);
    case PortKind::kProxied: {
      ProxyHeader header;
      if (!TakeProxyHeader(kSocketFd, header)) {
        Say("END refused no-proxy-header");
        _exit(0);
      }
      if (!ReportAddress(header.address)) {
        SendQuietly(kSocketFd, kBoardBusy);
        Say("END busy");
        _exit(0);
      }
      break;  // a telnet call from here on, the caller known by the header's address
    }
  }
  LogInAndRunDoor(o, kSocketFd);
}

// --- The listener ---

struct Port {
  int fd = -1;
  PortKind kind = PortKind::kTelnet;
};

// Whether a port's callers are known by their address only after the accept
// (behind a trusted proxy): their slot is then keyed once the call reports it.
bool LearnsAddress(PortKind kind) {
  switch (kind) {
    case PortKind::kTelnet:
    case PortKind::kSsh:
      return false;
    case PortKind::kWeb:
      return true;  // the request names it (X-Forwarded-For from a trusted proxy)
    case PortKind::kProxied:
      return true;  // the PROXY header names it
  }
  return false;
}

// What a caller refused at the accept hears, in the port's protocol.
std::string BusyBytes(PortKind kind) {
  switch (kind) {
    case PortKind::kTelnet:
      return kBoardBusy;
    case PortKind::kSsh:
      return {};  // before the key exchange: nothing a client would show
    case PortKind::kWeb:
      return {};  // WebCall answers in the page's protocol
    case PortKind::kProxied:
      return kBoardBusy;  // through the front, to the caller
  }
  return {};
}

const char* KindWord(PortKind kind) {
  switch (kind) {
    case PortKind::kTelnet:
      return "";
    case PortKind::kSsh:
      return "ssh";
    case PortKind::kWeb:
      return "web";
    case PortKind::kProxied:
      return "proxied";
  }
  return "";
}

}  // namespace

bool ChooseAccount(const std::string& wanted, std::string& runAs, FileOwner& owner,
                   std::string& error) {
  std::string name = wanted;
  if (geteuid() != 0) {
    if (name.empty()) return true;
    passwd* me = getpwuid(geteuid());
    if (me && name == me->pw_name) return true;
    error = "--user " + name + " needs kvlhost started as root";
    return false;
  }
  if (name.empty()) {
    struct stat st {};
    passwd* folderOwner = stat(".", &st) == 0 && st.st_uid != 0 ? getpwuid(st.st_uid) : nullptr;
    if (!folderOwner) {
      error =
          "started as root in a folder root owns: name the account to run as with --user "
          "(--user root to stay root)";
      return false;
    }
    name = folderOwner->pw_name;
  }
  if (name == "root") return true;
  passwd* pw = getpwnam(name.c_str());
  if (!pw) {
    error = "no account " + name;
    return false;
  }
  runAs = name;
  owner = {pw->pw_uid, pw->pw_gid};
  return true;
}

bool BecomeAccount(const std::string& runAs, const FileOwner& owner, std::string& error) {
  if (runAs.empty()) return true;
  if (initgroups(runAs.c_str(), owner.gid) != 0 || setgid(owner.gid) != 0 ||
      setuid(owner.uid) != 0 || setuid(0) == 0) {
    error = "cannot run as " + runAs + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

struct Call {
  pid_t pid = 0;
  PortKind kind = PortKind::kTelnet;
  int sock = -1;
  int channel = -1;  // -1 once closed
  int err = -1;      // the read end of the call's standard error
  double started = 0;
  std::string peer, key, name;
  bool named = false;     // a first name typed: no longer gives up its slot
  bool evicted = false;   // gave up its log-in slot to a newer call
  bool loggedIn = false;  // has a node; holds no log-in slot
  bool hashing = false;   // holds a hasher's turn
  bool door = false;      // "DOOR" heard
  bool execFailed = false;
  bool hungUp = false;                  // by the host
  std::string closedHow, closedStatus;  // an SSH call's end, as its relay saw it
  int node = 0;
  int errLines = 0;
  std::string buffer, errBuffer;  // lines not yet ended
  std::string how, detail;
};

struct Draining {
  int fd;
  double until;
};

class Host {
 public:
  explicit Host(const HostOptions& o)
      : o_(o),
        nodes_(o.firstNode, o.firstNode + o.nodes - 1),
        names_(0, 900),
        addresses_(10, 600),
        webRequests_(o.origins, o.webRoot) {}
  int Run();

 private:
  bool OpenPorts();
  bool Listen(const PortSpec& wanted);
  bool ChooseUser();
  bool DropPrivileges();
  void Accept(const Port& port);
  bool GiveSlot(const std::string& key, pid_t self);
  void Evict(Call& c);
  void StartCall(PortKind kind, int sock, const std::string& peer, const std::string& key);
  void WebCall(WebArrival& a);
  void ReadChannel(Call& c);
  void ReadErr(Call& c, bool all);
  void Heard(Call& c, const std::string& line);
  void Answer(Call& c, const std::string& line);
  void ReleaseHash(Call& c);
  void Reap();
  void Ended(Call& c, int status);
  void Drain(int fd, bool now = false);
  void DrainTick(double now);
  void Stop(const char* why);
  double Now() const { return MonotonicSeconds(); }
  int Hashers() const;

  const HostOptions& o_;
  NodeTable nodes_;
  Throttle names_, addresses_;
  FoldedLog folded_;
  std::vector<Port> ports_;
  std::vector<HostKey> keys_;
  Spawner spawner_;
  std::string runAs_;  // the account root is given up for; empty: none
  FileOwner owner_;    // of the files the host makes
  double pausedUntil_ = 0;
  std::map<pid_t, Call> calls_;
  WebRequests webRequests_;
  std::deque<pid_t> hashQueue_;
  int hashing_ = 0;
  std::vector<Draining> draining_;
  double nextDrainTick_ = 0;
  bool stopping_ = false;
  double stopAt_ = 0;
  int escalation_ = 0;  // 1: SIGTERM sent, 2: SIGKILL sent
};

int Host::Hashers() const {
  if (o_.hashers > 0) return o_.hashers;
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores >= 2 ? static_cast<int>(cores / 2) : 1;
}

bool Host::Listen(const PortSpec& wanted) {
  std::string host, port;
  if (!SplitAddress(wanted.address, host, port)) {
    WriteLog({.event = "failed", .detail = "not an address: " + wanted.address});
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    WriteLog({.event = "failed", .detail = wanted.address + ": " + gai_strerror(rc)});
    return false;
  }
  std::string why;
  int listener = -1;
  for (addrinfo* a = found; a && listener < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The longest queue the system allows (net.core.somaxconn caps what is asked): callers
    // who come at once wait for the accept, not for a dropped SYN's second try.
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, INT_MAX) == 0) {
      listener = fd;
    } else {
      why = std::strerror(errno);
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (listener < 0) {
    WriteLog({.event = "failed", .detail = wanted.address + ": " + why});
    return false;
  }
  ports_.push_back({listener, wanted.kind});
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
  std::string detail = "nodes " + std::to_string(o_.firstNode) + "-" +
                       std::to_string(o_.firstNode + o_.nodes - 1) + ", " +
                       std::to_string(o_.minutes) + " minutes, " + std::to_string(o_.logins) +
                       " log-ins, " + std::to_string(Hashers()) + " hashers, door " + o_.door;
  if (wanted.kind == PortKind::kSsh) detail += ", host keys " + gSsh->fingerprintsText(keys_);
  if (wanted.kind == PortKind::kWeb) detail = "web page and calls, files from " + o_.webRoot;
  WriteLog({.event = "listening",
            .peer = PeerText(bound),
            .how = KindWord(wanted.kind),
            .detail = detail});
  return true;
}

// Started as root, the host runs as `--user`, or as the door folder's owner: chosen
// before it makes any file, so that what it makes is that account's.
bool Host::ChooseUser() {
  std::string error;
  if (ChooseAccount(o_.user, runAs_, owner_, error)) return true;
  WriteLog({.event = "failed", .detail = error});
  return false;
}

bool Host::DropPrivileges() {
  if (runAs_.empty()) return true;
  std::string error;
  if (!BecomeAccount(runAs_, owner_, error)) {
    WriteLog({.event = "failed", .detail = error});
    return false;
  }
  WriteLog({.event = "note", .detail = "running as " + runAs_});
  return true;
}

bool Host::OpenPorts() {
  // The telnet port first (its listening line is the one scripts read), the
  // default one when none is given; then the others.
  std::vector<PortSpec> specs;
  for (const auto& p : o_.ports)
    if (p.kind == PortKind::kTelnet) specs.push_back(p);
  if (specs.empty()) specs.push_back({PortKind::kTelnet, "127.0.0.1:2323"});
  for (const auto& p : o_.ports)
    if (p.kind != PortKind::kTelnet) specs.push_back(p);
  for (const auto& wanted : specs)
    if (!Listen(wanted)) return false;
  return true;
}

void Host::Drain(int fd, bool now) {
  shutdown(fd, SHUT_WR);
  if (now || stopping_ || draining_.size() >= kMaxDraining) {
    close(fd);
    return;
  }
  // Closing at once could reset the connection before the last words are out:
  // the socket is kept until they have gone, for a few seconds at most.
  draining_.push_back({fd, Now() + kDrainSeconds});
}

void Host::DrainTick(double now) {
  if (now < nextDrainTick_) return;
  nextDrainTick_ = now + kDrainTick;
  // Looked at on a timer, never woken by input: a caller who keeps sending costs
  // a read a tick, and nothing it sends is acted on.
  std::vector<Draining> still;
  for (auto& d : draining_) {
    char buf[4096];
    ssize_t r = recv(d.fd, buf, sizeof buf, MSG_DONTWAIT);
    bool closed = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    int unsent = 0;
    bool gone = ioctl(d.fd, SIOCOUTQ, &unsent) == 0 && unsent == 0;
    if (closed || gone || now >= d.until)
      close(d.fd);
    else
      still.push_back(d);
  }
  draining_.swap(still);
}

// A log-in slot for a caller of `key` (empty: not known yet, counted only in the
// total): when none is free, the oldest call that has typed no name gives its up.
bool Host::GiveSlot(const std::string& key, pid_t self) {
  auto holds = [&](const Call& c) { return c.pid != self && !c.loggedIn && !c.evicted; };
  auto count = [&](const std::string* k) {
    int n = 0;
    for (auto& [pid, c] : calls_) n += holds(c) && (!k || c.key == *k);
    return n;
  };
  auto evictOldest = [&](const std::string* k) {
    Call* oldest = nullptr;
    for (auto& [pid, c] : calls_)
      if (holds(c) && !c.named && (!k || c.key == *k) && (!oldest || c.started < oldest->started))
        oldest = &c;
    if (oldest) Evict(*oldest);
    return oldest != nullptr;
  };
  if (!key.empty() && count(&key) >= o_.loginsPerAddress && !evictOldest(&key)) return false;
  if (count(nullptr) >= o_.logins && !evictOldest(nullptr)) return false;
  return true;
}

void Host::Evict(Call& c) {
  c.evicted = true;
  c.how = "gave-up-slot";
  if (c.kind == PortKind::kTelnet) SendQuietly(c.sock, kBoardBusy);
  if (c.kind == PortKind::kWeb) SendQuietly(c.sock, RefusedCall(1013, kBoardBusyWhy));
  shutdown(c.sock, SHUT_RDWR);
}

void Host::Accept(const Port& port) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  int sock = accept4(port.fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  if (sock < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
    // Out of descriptors or memory: look again in a second instead of spinning.
    WriteLog({.event = "accept-failed", .detail = std::strerror(errno)});
    pausedUntil_ = Now() + 1;
    return;
  }
  std::string peer = PeerText(sa);
  std::string address = AddressKey(AddressText(sa));
  std::string key = LearnsAddress(port.kind) ? "" : address;
  double now = Now();
  // A web caller's address may be known only from its request: WebCall takes it on.
  if (port.kind == PortKind::kWeb) return webRequests_.Add(sock, peer, AddressText(sa), now);
  // A proxied port is the front's alone: anyone else could name any address.
  if (port.kind == PortKind::kProxied && !TrustedProxy(o_, AddressText(sa))) {
    folded_.Write({.event = "refused", .peer = peer, .how = "untrusted-proxy"}, address, now);
    close(sock);
    return;
  }
  folded_.Write({.event = "connect", .peer = peer, .how = KindWord(port.kind)}, address, now);
  if (!GiveSlot(key, 0)) {
    SendQuietly(sock, BusyBytes(port.kind));
    folded_.Write({.event = "busy", .peer = peer}, address, now);
    Drain(sock);
    return;
  }
  StartCall(port.kind, sock, peer, key);
}

void Host::WebCall(WebArrival& a) {
  std::string peer = a.peer, address = a.address;
  if (!a.answer.forwarded.empty() && TrustedProxy(o_, a.address)) {
    address = a.answer.forwarded;
    peer = address + " via " + a.peer;
  }
  std::string key = AddressKey(address);
  double now = Now();
  folded_.Write({.event = "connect", .peer = peer, .how = "web"}, key, now);
  if (!GiveSlot(key, 0)) {
    SendQuietly(a.sock, a.answer.response + RefusedCall(1013, kBoardBusyWhy));
    folded_.Write({.event = "busy", .peer = peer}, key, now);
    Drain(a.sock);
    return;
  }
  // The call's process and its door speak the frames on the browser's socket itself.
  SendQuietly(a.sock, a.answer.response);
  StartCall(PortKind::kWeb, a.sock, peer, key);
}

void Host::StartCall(PortKind kind, int sock, const std::string& peer, const std::string& key) {
  int ch[2], err[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ch) != 0) {
    WriteLog({.event = "failed", .peer = peer, .detail = std::strerror(errno)});
    Drain(sock, true);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    WriteLog({.event = "failed", .peer = peer, .detail = std::strerror(errno)});
    close(ch[0]);
    close(ch[1]);
    Drain(sock, true);
    return;
  }
  pid_t pid = spawner_.Spawn({static_cast<int>(kind), peer, key, {sock, ch[1], err[1]}});
  close(ch[1]);
  close(err[1]);
  if (pid < 0) {
    WriteLog({.event = "failed", .peer = peer, .detail = std::strerror(errno)});
    close(ch[0]);
    close(err[0]);
    Drain(sock, true);
    return;
  }
  fcntl(ch[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  Call c;
  c.pid = pid;
  c.kind = kind;
  c.sock = sock;
  c.channel = ch[0];
  c.err = err[0];
  c.started = Now();
  c.peer = peer;
  c.key = key;
  calls_[pid] = c;
}

void Host::Answer(Call& c, const std::string& line) {
  if (c.channel >= 0) SendQuietly(c.channel, line + "\n");
}

void Host::ReleaseHash(Call& c) {
  hashQueue_.erase(std::remove(hashQueue_.begin(), hashQueue_.end(), c.pid), hashQueue_.end());
  if (!c.hashing) return;
  c.hashing = false;
  --hashing_;
  while (hashing_ < Hashers() && !hashQueue_.empty()) {
    pid_t next = hashQueue_.front();
    hashQueue_.pop_front();
    auto it = calls_.find(next);
    if (it == calls_.end()) continue;
    it->second.hashing = true;
    ++hashing_;
    Answer(it->second, "GO");
  }
}

void Host::Heard(Call& c, const std::string& line) {
  std::size_t space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  double now = Now();
  if (verb == "NAMED") {
    c.named = true;
  } else if (verb == "ADDRESS") {
    std::string key = AddressKey(rest);
    if (c.loggedIn || !GiveSlot(key, c.pid)) {
      c.how = "busy";
      Answer(c, "BUSY");
    } else {
      c.key = key;
      c.peer = rest + " via " + c.peer;
      Answer(c, "OK");
    }
  } else if (verb == "GUESS") {
    double wait = std::max(names_.Wait(NameKey(rest), now), addresses_.Wait(c.key, now));
    char text[32];
    std::snprintf(text, sizeof text, "WAIT %.3f", wait);
    Answer(c, text);
  } else if (verb == "WRONG") {
    c.name = rest;
    names_.Wrong(NameKey(rest), now);
    if (!c.key.empty()) addresses_.Wrong(c.key, now);
    // Not folded: the waits already hold a name's wrong tries to a few a minute.
    WriteLog({.event = "wrong-password", .peer = c.peer, .name = rest});
  } else if (verb == "RIGHT") {
    names_.Forget(NameKey(rest));
  } else if (verb == "HASH") {
    if (hashing_ < Hashers() && !c.hashing) {
      c.hashing = true;
      ++hashing_;
      Answer(c, "GO");
    } else {
      hashQueue_.push_back(c.pid);
    }
  } else if (verb == "HASHED") {
    ReleaseHash(c);
  } else if (verb == "NEW") {
    c.name = rest;
    WriteLog({.event = "new-caller", .peer = c.peer, .name = rest});
  } else if (verb == "LOGIN") {
    std::size_t sp = rest.find(' ');
    c.name = sp == std::string::npos ? rest : rest.substr(sp + 1);
    auto node = c.loggedIn ? std::nullopt : nodes_.Take();
    if (!node) {
      c.how = "busy";
      WriteLog({.event = "busy", .peer = c.peer, .name = c.name});
      Answer(c, "BUSY");
      return;
    }
    c.node = *node;
    c.loggedIn = true;
    WriteLog({.event = "log-in", .peer = c.peer, .node = c.node, .name = c.name});
    Answer(c, "NODE " + std::to_string(c.node));
  } else if (verb == "END") {
    std::size_t sp = rest.find(' ');
    if (c.how.empty()) c.how = rest.substr(0, sp);
    c.detail = sp == std::string::npos ? "" : rest.substr(sp + 1);
  } else if (verb == "DOOR") {
    c.door = true;
  } else if (verb == "STARTED" && c.door && !c.execFailed) {
    WriteLog({.event = "door", .peer = c.peer, .node = c.node, .name = c.name});
  } else if (verb == "CLOSED") {
    std::size_t sp = rest.find(' ');
    c.closedHow = rest.substr(0, sp);
    c.closedStatus = sp == std::string::npos ? "" : rest.substr(sp + 1);
  } else if (verb == "EXECFAIL") {
    c.execFailed = true;
    c.how = "door-not-started";
    c.detail = o_.door + ": " + rest;
  }
}

void Host::ReadChannel(Call& c) {
  char buf[1024];
  for (;;) {
    ssize_t n = read(c.channel, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      c.buffer.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = c.buffer.find('\n')) != std::string::npos) {
        std::string line = c.buffer.substr(0, nl);
        c.buffer.erase(0, nl + 1);
        Heard(c, line);
      }
      if (c.buffer.size() > 4096) c.buffer.clear();
      continue;
    }
    if (n == 0) {
      close(c.channel);
      c.channel = -1;
      if (c.door && !c.execFailed && c.kind != PortKind::kSsh)
        WriteLog({.event = "door", .peer = c.peer, .node = c.node, .name = c.name});
    }
    return;
  }
}

// The door's standard error, a log line for each of its lines (the first few of a call).
void Host::ReadErr(Call& c, bool all) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(c.err, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) c.errBuffer.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = c.errBuffer.find('\n')) != std::string::npos || c.errBuffer.size() > 1024 ||
           (n <= 0 && all && !c.errBuffer.empty())) {
      std::size_t cut =
          nl == std::string::npos ? std::min<std::size_t>(c.errBuffer.size(), 1024) : nl;
      if (++c.errLines <= kDoorLinesLogged)
        WriteLog({.event = "door-said",
                  .peer = c.peer,
                  .node = c.node,
                  .name = c.name,
                  .detail = c.errBuffer.substr(0, cut)});
      c.errBuffer.erase(0, std::min(c.errBuffer.size(), cut + 1));
    }
    if (n > 0) continue;
    if (n == 0) {
      close(c.err);
      c.err = -1;
    }
    return;
  }
}

void Host::Ended(Call& c, int status) {
  if (c.channel >= 0) {
    ReadChannel(c);  // the process is gone: all it said is in the channel
    if (c.channel >= 0) close(c.channel);
    c.channel = -1;
  }
  if (c.err >= 0) {
    ReadErr(c, true);
    if (c.err >= 0) close(c.err);
    c.err = -1;
  }
  ReleaseHash(c);
  if (c.loggedIn) nodes_.Release(c.node);
  std::string statusText;
  if (c.door && !c.execFailed && c.kind == PortKind::kSsh) {
    // The relay said its goodbye on the channel itself.
    statusText = c.closedStatus.empty() ? StatusText(status) : c.closedStatus;
    c.how = c.closedHow.empty() ? "call-process-ended" : c.closedHow;
    if (c.hungUp && c.closedHow != "host-hung-up") c.how = "host-hung-up";
  } else if (c.door && !c.execFailed) {
    statusText = StatusText(status);
    if (c.hungUp || stopping_) {
      c.how = "host-hung-up";
    } else if (CallerStillThere(c.sock)) {
      c.how = "door-ended";
      std::string goodbye = "\r\nGoodbye, " + c.name + ".  Thank you for calling.\r\n";
      SendQuietly(c.sock,
                  c.kind == PortKind::kWeb ? Frame(kBinary, goodbye) + CloseFrame(1000) : goodbye);
    } else {
      c.how = "caller-hung-up";
    }
  } else if (c.how.empty()) {
    c.how = "call-process-ended";
    statusText = StatusText(status);
  } else if (stopping_ && c.how == "hung-up-at-log-in") {
    c.how = "host-hung-up";
  }
  if (c.kind == PortKind::kWeb) {
    // The call's last frames. After a close of the door's or the log-in's (the
    // caller's, a fault, the host stopping) the socket takes no more and these go nowhere.
    if (c.how != "door-ended")
      SendQuietly(c.sock, stopping_ ? CloseFrame(1001, "the host is stopping") : CloseFrame(1000));
  }
  if (c.errLines > kDoorLinesLogged)
    c.detail += (c.detail.empty() ? "" : "; ") + Thousands(c.errLines - kDoorLinesLogged) +
                " more lines of the door's standard error";
  LogEvent end{.event = "end",
               .peer = c.peer,
               .node = c.node,
               .name = c.name,
               .how = c.how,
               .status = statusText,
               .detail = c.detail};
  // Calls that never got in are what a stranger repeats: folded by address.
  if (c.loggedIn)
    WriteLog(end);
  else
    folded_.Write(end, c.key.empty() ? c.peer : c.key, Now());
  Drain(c.sock);
}

void Host::Reap() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    if (pid == spawner_.Pid()) {
      spawner_.Gone();
      continue;
    }
    auto it = calls_.find(pid);
    if (it == calls_.end()) continue;
    Ended(it->second, status);
    calls_.erase(it);
  }
}

void Host::Stop(const char* why) {
  if (stopping_) return;
  stopping_ = true;
  stopAt_ = Now();
  for (auto& p : ports_) close(p.fd);
  ports_.clear();
  webRequests_.CloseAll();
  WriteLog({.event = "stopping",
            .detail = std::string(why) + ", " + std::to_string(calls_.size()) + " calls up"});
  // A hang-up as the caller's own: each door ends as on a lost carrier. An
  // SSH call's relay hangs up the door and says goodbye on the channel; a web
  // call's door (or log-in) is signalled, so that no frame is cut in two, and
  // the door closes with 1001 itself.
  for (auto& [pid, c] : calls_) {
    c.hungUp = true;
    if (c.kind == PortKind::kSsh || c.kind == PortKind::kWeb)
      kill(pid, SIGTERM);
    else
      shutdown(c.sock, SHUT_RDWR);
  }
  for (auto& d : draining_) close(d.fd);
  draining_.clear();
}

int Host::Run() {
  int sp[2];
  if (pipe2(sp, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  gSignalPipe = sp[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Every signal that would end the host ends it as SIGTERM does, its calls hung
  // up first; the accounts are read afresh at every log-in, so a hang-up of the
  // terminal has nothing to reload.
  for (int sig : EndingSignals())
    if (sig != SIGHUP) sigaction(sig, &sa, nullptr);
  sigaction(SIGCHLD, &sa, nullptr);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::vector<std::string> notes;
  if (!ChooseUser()) return 1;
  // Aside as every use of the database: the host itself never maps SQLite's pages.
  auto prepared = Aside([&] {
    std::string why;
    std::vector<std::string> heard;
    bool ok = PrepareAccounts(o_.accounts, o_.users, why, heard, owner_);
    std::string answer = std::string(ok ? "1" : "0") + '\n' + why;
    for (const auto& n : heard) answer += '\n' + n;
    return answer;
  });
  if (!prepared) prepared = "0\ncannot start a process to prepare " + o_.accounts;
  // Its words: success, the error, then the notes, a line each.
  std::size_t cut = prepared->find('\n');
  bool accountsOk = prepared->rfind("1", 0) == 0;
  std::string rest = cut == std::string::npos ? "" : prepared->substr(cut + 1);
  cut = rest.find('\n');
  error = rest.substr(0, cut);
  while (cut != std::string::npos) {
    std::size_t next = rest.find('\n', cut + 1);
    notes.push_back(rest.substr(cut + 1, next == std::string::npos ? next : next - cut - 1));
    cut = next;
  }
  for (const auto& n : notes) WriteLog({.event = "note", .detail = n});
  if (!accountsOk) {
    WriteLog({.event = "failed", .detail = error});
    return 1;
  }
  bool ssh = std::any_of(o_.ports.begin(), o_.ports.end(),
                         [](const PortSpec& p) { return p.kind == PortKind::kSsh; });
  if (ssh) {
    gSsh = LoadSshModule(error);
    if (!gSsh || !gSsh->loadHostKeys(o_.hostKeys, keys_, error, owner_)) {
      WriteLog({.event = "failed", .detail = error});
      return 1;
    }
    for (const auto& k : keys_)
      WriteLog({.event = "host-key", .detail = k.type + " " + k.fingerprint + " " + k.path});
  }
  if (!OpenPorts() || !DropPrivileges()) return 1;
  // Made now, while the host is small; again by the next call if it is ever gone.
  bool spawning = spawner_.Start([this](const Spawner::Order& c) {
    gAddressKey = c.key;
    RunCall(o_, keys_, static_cast<PortKind>(c.kind), c.fds[0], c.fds[1], c.fds[2], c.peer);
  });
  if (!spawning) {
    WriteLog(
        {.event = "failed", .detail = std::string("cannot start calls: ") + std::strerror(errno)});
    return 1;
  }
  for (;;) {
    if (stopping_ && calls_.empty()) break;
    double now = Now();
    std::vector<pollfd> fds;
    fds.push_back({sp[0], POLLIN, 0});
    bool listening = !ports_.empty() && now >= pausedUntil_;
    if (listening)
      for (auto& p : ports_) fds.push_back({p.fd, POLLIN, 0});
    struct Watch {
      pid_t pid;
      bool err;
    };
    std::vector<Watch> watched;
    for (auto& [pid, c] : calls_) {
      if (c.channel >= 0) {
        fds.push_back({c.channel, POLLIN, 0});
        watched.push_back({pid, false});
      }
      if (c.err >= 0) {
        fds.push_back({c.err, POLLIN, 0});
        watched.push_back({pid, true});
      }
    }

    std::size_t webFrom = fds.size();
    webRequests_.AddPollFds(fds);

    double wake = -1;
    auto soonest = [&](double t) {
      if (t >= 0 && (wake < 0 || t < wake)) wake = t;
    };
    soonest(webRequests_.NextDeadline());
    if (!ports_.empty() && !listening) soonest(pausedUntil_);
    if (!draining_.empty()) soonest(nextDrainTick_);
    soonest(folded_.Flush(now));
    if (stopping_ && escalation_ < 2)
      soonest(stopAt_ + (escalation_ == 0 ? kTermAfter : kKillAfter));
    int timeout = wake < 0 ? -1 : std::max(0, static_cast<int>((wake - now) * 1000) + 1);

    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) return 1;
    now = Now();
    if (n > 0) {
      std::size_t i = 1;
      if (listening)
        for (std::size_t k = 0; k < ports_.size(); ++k, ++i)
          if (fds[i].revents & POLLIN) Accept(ports_[k]);
      for (const Watch& w : watched) {
        if (fds[i++].revents) {
          auto it = calls_.find(w.pid);
          if (it == calls_.end()) continue;
          if (w.err && it->second.err >= 0) ReadErr(it->second, false);
          if (!w.err && it->second.channel >= 0) ReadChannel(it->second);
        }
      }
      if (fds[0].revents & POLLIN) {
        unsigned char sigs[64];
        ssize_t r;
        bool child = false;
        int stop = 0;
        while ((r = read(sp[0], sigs, sizeof sigs)) > 0)
          for (ssize_t k = 0; k < r; ++k) {
            if (sigs[k] == SIGCHLD)
              child = true;
            else
              stop = sigs[k];
          }
        if (stop) Stop(strsignal(stop));
        if (child) Reap();
      }
    }
    // Web requests that came whole, or whose time is up.
    std::vector<WebArrival> arrivals;
    webRequests_.Service(fds, webFrom, now, arrivals);
    for (auto& a : arrivals) WebCall(a);
    DrainTick(now);
    if (stopping_ && escalation_ < 2 &&
        now >= stopAt_ + (escalation_ == 0 ? kTermAfter : kKillAfter)) {
      int sig = escalation_ == 0 ? SIGTERM : SIGKILL;
      // An SSH call's door is its relay's child, in the relay's process group.
      for (auto& [pid, c] : calls_) kill(c.kind == PortKind::kSsh ? -pid : pid, sig);
      WriteLog({.event = "stopping", .detail = std::string("sent ") + strsignal(sig)});
      ++escalation_;
    }
  }
  spawner_.Stop();
  folded_.Flush(Now() + FoldedLog::kMinute);
  WriteLog({.event = "stopped"});
  return 0;
}

}  // namespace

LoginEvents& ChannelEvents() {
  static Reporter reporter;
  return reporter;
}

bool ReportAddress(const std::string& address) {
  std::string answer = Ask("ADDRESS " + address, MonotonicSeconds() + 10);
  if (answer != "OK") return false;
  gAddressKey = AddressKey(address);
  return true;
}

[[noreturn]] void LogInAndRunDoor(const HostOptions& o, int sock, const std::string& authenticated,
                                  const char* callerMode, bool webSocket) {
  // The door finds the caller on descriptor 3, as DOOR32.SYS says.
  if (sock != kSocketFd && (dup2(sock, kSocketFd) < 0 || close(sock) != 0)) _exit(1);
  SocketLink link(kSocketFd, webSocket);
  link.Offer();
  auto end = [&](const std::string& how, const std::string& detail) {
    Say("END " + how + " " + detail);
    _exit(0);
  };
  Accounts accounts;
  if (!accounts.OpenAside(o.accounts)) {
    link.Send("The host cannot read its list of callers.  Please call again later.\r\n");
    end("host-failure", accounts.Error());
  }
  LoginRules rules = o.rules;
  rules.addressKey = gAddressKey;
  rules.scoreFileHolds = ScoreFileHolds;
  LoginResult result = RunLogin(link, accounts, rules, ChannelEvents(), authenticated);
  if (result.end != LoginEnd::kLoggedIn) end(LoginEndText(result.end), result.error);
  link.Finish();
  // The node is the listener's to give, now that the caller is in.
  std::string answer = Ask("LOGIN " + std::to_string(result.user.record) + " " + result.user.name,
                           MonotonicSeconds() + 10);
  int node = answer.rfind("NODE ", 0) == 0 ? std::atoi(answer.c_str() + 5) : 0;
  if (node <= 0) {
    link.Send(kNodesBusy);
    end("busy", "");
  }

  NodeCall call{node, kSocketFd, result.user.name, result.user.record, o.minutes};
  std::string error;
  std::string config = WriteNodeFiles(call, o.doorConfig, error);
  if (config.empty()) {
    link.Send("The door cannot be started.  Please call again later.\r\n");
    end("host-failure", error);
  }
  // The door holds its node's lock for as long as it runs, whatever becomes of the host.
  HoldNodeForTheCall(node);
  link.Send("You are on node " + std::to_string(node) + ".\r\n");

  // The door gets the socket, /dev/null on 0 and 1 and the host's log on 2 (its
  // lines read there by the listener): no other descriptor of the host, no terminal.
  fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
  if (dup2(kDoorErrFd, 2) < 0) _exit(1);
  close(kDoorErrFd);
  Say("DOOR");
  for (int sig : {SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
  // -n: a {node} in the bulletins' lines of the door folder's KVL.CFG names this node.
  std::string argument = config, nodeText = std::to_string(node);
  char* argv[] = {const_cast<char*>("kvl"),
                  argument.data(),
                  const_cast<char*>("-n"),
                  nodeText.data(),
                  const_cast<char*>(callerMode),
                  webSocket ? const_cast<char*>("--websocket") : nullptr,
                  nullptr};
  execv(o.door.c_str(), argv);
  Say(std::string("EXECFAIL ") + std::strerror(errno));
  link.Send("The door cannot be started.  Please call again later.\r\n");
  _exit(127);
}

bool SplitAddress(const std::string& text, std::string& host, std::string& port) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos)
    return false;
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return std::stoi(port) <= 65535;
}

bool TrustedProxy(const HostOptions& options, const std::string& address) {
  in6_addr a{}, t{};
  auto parse = [](const std::string& text, in6_addr& out) {
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
      // As a v4-mapped address: a proxy named either way matches.
      out = {};
      out.s6_addr[10] = out.s6_addr[11] = 0xff;
      std::memcpy(&out.s6_addr[12], &v4, 4);
      return true;
    }
    return inet_pton(AF_INET6, text.c_str(), &out) == 1;
  };
  if (!parse(address, a)) return false;
  for (const auto& proxy : options.trustedProxies)
    if (parse(proxy, t) && std::memcmp(&a, &t, sizeof a) == 0) return true;
  return false;
}

int RunHost(const HostOptions& options) {
  Host host(options);
  return host.Run();
}

}  // namespace kvl::host
