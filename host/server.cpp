#include "host/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "host/log.h"
#include "host/nodes.h"
#include "host/ssh.h"
#include "host/telnet_link.h"
#include "host/web.h"

namespace kvl::host {

namespace {

// What a call's process tells the host, a line each: "WRONG name", "NEW name",
// "LOGIN record name", "END how detail", "DOOR" just before it becomes the
// door, "EXECFAIL reason" when that failed; over SSH also "STARTED" once the
// door runs and "CLOSED how status" at its end.
constexpr int kSocketFd = 3;  // the caller's socket in a call's process and its door
constexpr int kReportFd = 4;  // the line to the host, closed when the door starts

constexpr double kDrainSeconds = 5;  // a closed call's last bytes may take this long to go
constexpr std::size_t kMaxDraining = 64;
constexpr double kTermAfter = 15, kKillAfter = 30;  // a door that outlives the hang-up

int gSignalPipe = -1;

void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(gSignalPipe, &b, 1);
  errno = saved;
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void SendQuietly(int fd, const std::string& text) {
  [[maybe_unused]] ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string PeerText(const sockaddr_storage& sa, std::string& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (sa.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    address = host;
    return address + ":" + std::to_string(port);
  }
  if (sa.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    address = host;
    return "[" + address + "]:" + std::to_string(port);
  }
  address = "?";
  return address;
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

class Reporter : public LoginEvents {
 public:
  void WrongPassword(const std::string& name) override { Say("WRONG " + name); }
  void NewCaller(const std::string& name) override { Say("NEW " + name); }
  static void Say(const std::string& line) { WriteAll(kReportFd, line + "\n"); }
};

void CloseFrom(unsigned int first) {
  if (close_range(first, ~0U, 0) == 0) return;
  long max = sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
}

// The socket and the report line at fixed numbers; nothing else of the host.
void FixDescriptors(int sock, int report) {
  int s = fcntl(sock, F_DUPFD, 10), r = fcntl(report, F_DUPFD, 10);
  if (s < 0 || r < 0 || dup2(s, kSocketFd) < 0 || dup2(r, kReportFd) < 0) _exit(1);
  CloseFrom(kReportFd + 1);
}

// The telnet caller on kSocketFd: the log-in (an SSH caller `known` by its
// account has had it), the node's files, then the door in this process's place.
[[noreturn]] void LogInAndStartDoor(const HostOptions& o, int node,
                                    const std::optional<User>& known, const char* callerMode) {
  SocketLink link(kSocketFd);
  link.Offer();
  LoginResult result;
  if (known) {
    result.end = LoginEnd::kLoggedIn;
    result.user = *known;
  } else {
    UsersFile users(o.users);
    Reporter reporter;
    result = RunLogin(link, users, o.rules, reporter);
  }
  if (result.end != LoginEnd::kLoggedIn) {
    Reporter::Say("END " + std::string(LoginEndText(result.end)) + " " + result.error);
    _exit(0);
  }
  link.Finish();
  Reporter::Say("LOGIN " + std::to_string(result.user.record) + " " + result.user.name);

  NodeCall call{node, kSocketFd, result.user.name, result.user.record, o.minutes};
  std::string error;
  std::string config = WriteNodeFiles(call, o.doorConfig, error);
  if (config.empty()) {
    link.Send("The door cannot be started.  Please call again later.\r\n");
    Reporter::Say("END host-failure " + error);
    _exit(0);
  }
  link.Send("You are on node " + std::to_string(node) + ".\r\n");

  // The door gets the socket and /dev/null on 0, 1 and 2: no descriptor of
  // the host, no terminal.
  int null = open("/dev/null", O_RDWR);
  if (null < 0) _exit(1);
  for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  if (null > 2) close(null);
  fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  Reporter::Say("DOOR");
  for (int sig : {SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
  // -n: a {node} in the bulletins' lines of the door folder's KVL.CFG names this node.
  std::string argument = config, nodeText = std::to_string(node);
  char* argv[] = {const_cast<char*>("kvl"),      argument.data(),
                  const_cast<char*>("-n"),       nodeText.data(),
                  const_cast<char*>(callerMode), nullptr};
  execv(o.door.c_str(), argv);
  Reporter::Say(std::string("EXECFAIL ") + std::strerror(errno));
  link.Send("The door cannot be started.  Please call again later.\r\n");
  _exit(127);
}

// A call's process, from the fork to the door or the end of its log-in.
[[noreturn]] void RunCall(const HostOptions& o, const std::vector<HostKey>& keys, int sock,
                          int report, int node, bool ssh, bool browser, const std::string& peer) {
  for (int sig : {SIGCHLD, SIGTERM, SIGINT}) signal(sig, SIG_DFL);
  // A session of its own: a Ctrl-C or a hang-up of the host's terminal reaches
  // the host, which hangs up its calls itself, and never a door directly.
  setsid();
  FixDescriptors(sock, report);
  // A browser shows UTF-8 and cannot decode code page 437.
  if (!ssh) LogInAndStartDoor(o, node, std::nullopt, browser ? "--caller=utf8" : nullptr);
  SshCall call;
  call.keys = keys;
  call.rules.authSeconds = o.sshAuthSeconds;
  call.rules.login = o.rules;
  call.users = o.users;
  call.peer = peer;
  call.reportFd = kReportFd;
  call.doorSide = [&o, node](int doorFd, const std::optional<User>& known, int reportFd) {
    FixDescriptors(doorFd, reportFd);
    // SSH callers' terminals vary: the door asks what they show.
    LogInAndStartDoor(o, node, known, "--caller=auto");
  };
  RunSshCall(call, kSocketFd);
}

struct Call {
  pid_t pid = 0;
  int sock = -1;
  int report = -1;  // read end; -1 once closed
  int node = 0;
  std::string peer, address, name;
  std::string buffer;  // a report line not yet ended
  bool door = false;   // "DOOR" heard
  bool execFailed = false;
  bool hungUp = false;  // by the host
  std::string how, detail;
  bool ssh = false;
  std::string closedHow, closedStatus;  // an SSH call's end, as its relay saw it
};

struct Listener {
  int fd = -1;
  bool ssh = false;
  bool web = false;
};

struct Draining {
  int fd;
  double until;
};

class Host {
 public:
  explicit Host(const HostOptions& o)
      : o_(o), nodes_(o.nodes), webRequests_(o.origins, o.webRoot) {}
  int Run();

 private:
  bool Listen(const std::string& where, bool ssh, bool web = false);
  bool DropPrivileges();
  void Accept(const Listener& l);
  void StartCall(int sock, const std::string& peer, const std::string& address, int node, bool ssh,
                 bool browser = false);
  void WebCall(WebArrival& a);
  void ReadReports(Call& c);
  void Heard(Call& c, const std::string& line);
  void Reap();
  void Ended(Call& c, int status);
  void Drain(int fd, bool now = false);
  void Stop();
  void HangUpLogins(const std::string& address);

  const HostOptions& o_;
  NodeTable nodes_;
  FailureLog failures_;
  std::vector<Listener> listeners_;
  std::vector<HostKey> keys_;
  double pausedUntil_ = 0;
  std::map<pid_t, Call> calls_;
  WebRequests webRequests_;
  std::map<pid_t, int> relays_;  // a web call's front, by the node of its call
  std::vector<Draining> draining_;
  bool stopping_ = false;
  double stopAt_ = 0;
  int escalation_ = 0;  // 1: SIGTERM sent, 2: SIGKILL sent
};

bool Host::Listen(const std::string& where, bool ssh, bool web) {
  std::string host, port;
  if (!SplitAddress(where, host, port)) {
    WriteLog({.event = "failed", .detail = "not an address: " + where});
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    WriteLog({.event = "failed", .detail = where + ": " + gai_strerror(rc)});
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
    WriteLog({.event = "failed", .detail = where + ": " + why});
    return false;
  }
  listeners_.push_back({listener, ssh, web});
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
  std::string address;
  std::string detail = std::to_string(o_.nodes) + " nodes, " + std::to_string(o_.minutes) +
                       " minutes, door " + o_.door;
  if (ssh) detail += ", host keys " + FingerprintsText(keys_);
  if (web) detail = "web page and calls, files from " + o_.webRoot;
  WriteLog({.event = "listening",
            .peer = PeerText(bound, address),
            .how = ssh   ? "ssh"
                   : web ? "web"
                         : "",
            .detail = detail});
  return true;
}

// Started as root, the host runs as `--user`, or as the door folder's owner.
bool Host::DropPrivileges() {
  std::string name = o_.user;
  if (geteuid() != 0) {
    if (name.empty()) return true;
    passwd* me = getpwuid(geteuid());
    if (me && name == me->pw_name) return true;
    WriteLog({.event = "failed", .detail = "--user " + name + " needs kvlhost started as root"});
    return false;
  }
  if (name.empty()) {
    struct stat st {};
    passwd* owner = stat(".", &st) == 0 && st.st_uid != 0 ? getpwuid(st.st_uid) : nullptr;
    if (!owner) {
      WriteLog({.event = "failed",
                .detail = "started as root in a folder root owns: name the account to run as "
                          "with --user (--user root to stay root)"});
      return false;
    }
    name = owner->pw_name;
  }
  if (name == "root") return true;
  passwd* pw = getpwnam(name.c_str());
  if (!pw) {
    WriteLog({.event = "failed", .detail = "no account " + name});
    return false;
  }
  if (initgroups(pw->pw_name, pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0 ||
      setuid(pw->pw_uid) != 0 || setuid(0) == 0) {
    WriteLog({.event = "failed", .detail = "cannot run as " + name + ": " + std::strerror(errno)});
    return false;
  }
  WriteLog({.event = "note", .detail = "running as " + name});
  return true;
}

void Host::Drain(int fd, bool now) {
  shutdown(fd, SHUT_WR);
  if (now || stopping_ || draining_.size() >= kMaxDraining) {
    close(fd);
    return;
  }
  // Closing with unread input would reset the connection and could lose the
  // last words: read until the caller closes too, for a few seconds at most.
  draining_.push_back({fd, Now() + kDrainSeconds});
}

void Host::Accept(const Listener& l) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  int sock = accept4(l.fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  if (sock < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
    // Out of descriptors or memory: look again in a second instead of spinning.
    WriteLog({.event = "accept-failed", .detail = std::strerror(errno)});
    pausedUntil_ = Now() + 1;
    return;
  }
  std::string address;
  std::string peer = PeerText(sa, address);
  // A web caller's address may be known only from its request.
  if (l.web) return webRequests_.Add(sock, peer, address, Now());
  if (failures_.Refused(address, Now())) {
    SendQuietly(sock,
                "Too many failed log-ins from your address.  Please wait a minute and call "
                "again.\r\n");
    WriteLog({.event = "refused", .peer = peer, .how = "failed-log-ins"});
    Drain(sock);
    return;
  }
  auto node = nodes_.Take();
  if (!node) {
    SendQuietly(sock, "All nodes are busy.  Please call again later.\r\n");
    WriteLog({.event = "busy", .peer = peer});
    Drain(sock);
    return;
  }
  StartCall(sock, peer, address, *node, l.ssh);
}

void Host::StartCall(int sock, const std::string& peer, const std::string& address, int node,
                     bool ssh, bool browser) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    WriteLog({.event = "failed", .peer = peer, .detail = std::strerror(errno)});
    nodes_.Release(node);
    Drain(sock, true);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) RunCall(o_, keys_, sock, fds[1], node, ssh, browser, peer);
  close(fds[1]);
  if (pid < 0) {
    WriteLog({.event = "failed", .peer = peer, .detail = std::strerror(errno)});
    close(fds[0]);
    nodes_.Release(node);
    Drain(sock, true);
    return;
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  Call c;
  c.pid = pid;
  c.sock = sock;
  c.report = fds[0];
  c.node = node;
  c.peer = peer;
  c.address = address;
  c.ssh = ssh;
  calls_[pid] = c;
  WriteLog({.event = "connect",
            .peer = peer,
            .node = node,
            .how = ssh       ? "ssh"
                   : browser ? "web"
                             : ""});
}

void Host::WebCall(WebArrival& a) {
  std::string peer = a.peer, address = a.address;
  if (!a.answer.forwarded.empty() && TrustedProxy(o_, a.address)) {
    address = a.answer.forwarded;
    peer = address + " via " + a.peer;
  }
  auto refuse = [&](int code, const std::string& why) {
    SendQuietly(a.sock, a.answer.response + RefusedCall(code, why));
    Drain(a.sock);
  };
  if (failures_.Refused(address, Now())) {
    refuse(1008,
           "Too many failed log-ins from your address.  Please wait a minute and call again.");
    WriteLog({.event = "refused", .peer = peer, .how = "failed-log-ins"});
    return;
  }
  auto node = nodes_.Take();
  if (!node) {
    refuse(1013, "All nodes are busy.  Please call again later.");
    WriteLog({.event = "busy", .peer = peer});
    return;
  }
  int callSide = -1;
  const std::string& response = a.answer.response;
  pid_t pid = ForkRelay(
      a.sock,
      [&response](int caller, int doorSide) {
        WebSocketFront front(caller);
        if (front.Send(response)) RunRelay(front, doorSide);
      },
      callSide);
  close(a.sock);
  if (pid < 0) {
    WriteLog({.event = "failed", .peer = peer, .detail = std::strerror(errno)});
    nodes_.Release(*node);
    return;
  }
  relays_[pid] = *node;
  StartCall(callSide, peer, address, *node, false, true);
}

void Host::HangUpLogins(const std::string& address) {
  for (auto& [pid, c] : calls_)
    if (c.address == address && !c.door && !c.hungUp) {
      c.hungUp = true;
      c.how = "refused-failed-log-ins";
      shutdown(c.sock, SHUT_RDWR);
    }
}

void Host::Heard(Call& c, const std::string& line) {
  std::size_t space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "WRONG") {
    c.name = rest;
    WriteLog({.event = "wrong-password", .peer = c.peer, .node = c.node, .name = rest});
    failures_.Note(c.address, Now());
    if (failures_.AtLimit(c.address, Now())) HangUpLogins(c.address);
  } else if (verb == "NEW") {
    c.name = rest;
    WriteLog({.event = "new-caller", .peer = c.peer, .node = c.node, .name = rest});
  } else if (verb == "LOGIN") {
    std::size_t sp = rest.find(' ');
    c.name = sp == std::string::npos ? rest : rest.substr(sp + 1);
    WriteLog({.event = "log-in", .peer = c.peer, .node = c.node, .name = c.name});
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

void Host::ReadReports(Call& c) {
  char buf[1024];
  for (;;) {
    ssize_t n = read(c.report, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      c.buffer.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = c.buffer.find('\n')) != std::string::npos) {
        Heard(c, c.buffer.substr(0, nl));
        c.buffer.erase(0, nl + 1);
      }
      if (c.buffer.size() > 4096) c.buffer.clear();
      continue;
    }
    if (n == 0) {
      close(c.report);
      c.report = -1;
      if (c.door && !c.execFailed && !c.ssh)
        WriteLog({.event = "door", .peer = c.peer, .node = c.node, .name = c.name});
    }
    return;
  }
}

void Host::Ended(Call& c, int status) {
  if (c.report >= 0) {
    ReadReports(c);  // the process is gone: all it said is in the pipe
    if (c.report >= 0) close(c.report);
  }
  nodes_.Release(c.node);
  std::string statusText;
  if (c.door && !c.execFailed && c.ssh) {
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
      SendQuietly(c.sock, "\r\nGoodbye, " + c.name + ".  Thank you for calling.\r\n");
    } else {
      c.how = "caller-hung-up";
    }
  } else if (c.how.empty()) {
    c.how = "call-process-ended";
    statusText = StatusText(status);
  } else if (stopping_ && c.how == "hung-up-at-log-in") {
    c.how = "host-hung-up";
  }
  WriteLog({.event = "end",
            .peer = c.peer,
            .node = c.node,
            .name = c.name,
            .how = c.how,
            .status = statusText,
            .detail = c.detail});
  Drain(c.sock);
}

void Host::Reap() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    relays_.erase(pid);
    auto it = calls_.find(pid);
    if (it == calls_.end()) continue;
    Ended(it->second, status);
    calls_.erase(it);
  }
}

void Host::Stop() {
  if (stopping_) return;
  stopping_ = true;
  stopAt_ = Now();
  for (auto& l : listeners_) close(l.fd);
  listeners_.clear();
  webRequests_.CloseAll();
  WriteLog({.event = "stopping", .detail = std::to_string(calls_.size()) + " calls up"});
  // Web callers hear that the host stops (told before their door's side ends).
  for (auto& [pid, node] : relays_) kill(pid, SIGTERM);
  // A hang-up as the caller's own: each door ends as on a lost carrier. An
  // SSH call's relay hangs up the door and says goodbye on the channel.
  for (auto& [pid, c] : calls_) {
    c.hungUp = true;
    if (c.ssh)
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
  for (int sig : {SIGCHLD, SIGTERM, SIGINT}) sigaction(sig, &sa, nullptr);
  // The users file is read afresh at every log-in, so a hang-up of the
  // terminal has nothing to reload.
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  if (!o_.ssh.empty()) {
    std::string error;
    if (!LoadHostKeys(o_.hostKeys, keys_, error)) {
      WriteLog({.event = "failed", .detail = error});
      return 1;
    }
    for (const auto& k : keys_)
      WriteLog({.event = "host-key", .detail = k.type + " " + k.fingerprint + " " + k.path});
  }
  if (!Listen(o_.listen, false)) return 1;
  for (const auto& where : o_.ssh)
    if (!Listen(where, true)) return 1;
  for (const auto& where : o_.web)
    if (!Listen(where, false, true)) return 1;
  if (!DropPrivileges()) return 1;
  for (;;) {
    if (stopping_ && calls_.empty() && relays_.empty()) break;
    double now = Now();
    std::vector<pollfd> fds;
    fds.push_back({sp[0], POLLIN, 0});
    bool listening = !listeners_.empty() && now >= pausedUntil_;
    if (listening)
      for (auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
    std::vector<pid_t> reportOf;
    for (auto& [pid, c] : calls_)
      if (c.report >= 0) {
        fds.push_back({c.report, POLLIN, 0});
        reportOf.push_back(pid);
      }
    std::size_t drainFrom = fds.size();
    for (auto& d : draining_) fds.push_back({d.fd, POLLIN, 0});
    std::size_t webFrom = fds.size();
    webRequests_.AddPollFds(fds);

    double wake = -1;
    auto soonest = [&](double t) {
      if (wake < 0 || t < wake) wake = t;
    };
    if (!listeners_.empty() && !listening) soonest(pausedUntil_);
    for (auto& d : draining_) soonest(d.until);
    if (webRequests_.NextDeadline() >= 0) soonest(webRequests_.NextDeadline());
    if (stopping_ && escalation_ < 2)
      soonest(stopAt_ + (escalation_ == 0 ? kTermAfter : kKillAfter));
    int timeout = wake < 0 ? -1 : std::max(0, static_cast<int>((wake - now) * 1000) + 1);

    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) return 1;
    now = Now();
    if (n > 0) {
      std::size_t i = 1;
      if (listening) {
        std::vector<Listener> ready;
        for (auto& l : listeners_)
          if (fds[i++].revents & POLLIN) ready.push_back(l);
        for (auto& l : ready) Accept(l);
      }
      for (pid_t pid : reportOf) {
        if (fds[i++].revents) {
          auto it = calls_.find(pid);
          if (it != calls_.end() && it->second.report >= 0) ReadReports(it->second);
        }
      }
      std::vector<Draining> still;
      for (std::size_t k = 0; k < draining_.size(); ++k) {
        auto& d = draining_[k];
        bool done = false;
        if (drainFrom + k < fds.size() && fds[drainFrom + k].revents) {
          char buf[1024];
          ssize_t r = recv(d.fd, buf, sizeof buf, MSG_DONTWAIT);
          done = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        if (done)
          close(d.fd);
        else
          still.push_back(d);
      }
      draining_.swap(still);
      if (fds[0].revents & POLLIN) {
        unsigned char sigs[64];
        ssize_t r;
        bool child = false, stop = false;
        while ((r = read(sp[0], sigs, sizeof sigs)) > 0)
          for (ssize_t k = 0; k < r; ++k) {
            if (sigs[k] == SIGCHLD) child = true;
            if (sigs[k] == SIGTERM || sigs[k] == SIGINT) stop = true;
          }
        if (stop) Stop();
        if (child) Reap();
      }
    }
    // Web requests that came whole, or whose time is up.
    std::vector<WebArrival> arrivals;
    webRequests_.Service(fds, webFrom, now, arrivals);
    for (auto& a : arrivals) WebCall(a);
    // Draining sockets whose time is up, and doors that outlive a stop.
    draining_.erase(std::remove_if(draining_.begin(), draining_.end(),
                                   [&](const Draining& d) {
                                     if (d.until > now) return false;
                                     close(d.fd);
                                     return true;
                                   }),
                    draining_.end());
    if (stopping_ && escalation_ < 2 &&
        now >= stopAt_ + (escalation_ == 0 ? kTermAfter : kKillAfter)) {
      int sig = escalation_ == 0 ? SIGTERM : SIGKILL;
      // An SSH call's door is its relay's child, in the relay's process group.
      for (auto& [pid, c] : calls_) kill(c.ssh ? -pid : pid, sig);
      for (auto& [pid, node] : relays_) kill(pid, sig);
      WriteLog({.event = "stopping", .detail = std::string("sent ") + strsignal(sig)});
      ++escalation_;
    }
  }
  WriteLog({.event = "stopped"});
  return 0;
}

}  // namespace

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
