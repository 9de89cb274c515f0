#include "host/spawner.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/signals.h"

namespace kvl::host {

namespace {

constexpr int kOwnFd = 3;             // the spawner's end of its socket
constexpr int kAnswerMillis = 10000;  // two small forks, however busy the machine
constexpr std::size_t kOrderMax = 1024;

// The order's words: kind, peer and key, a line each.
std::string OrderText(const Spawner::Order& o) {
  return std::to_string(o.kind) + '\n' + o.peer + '\n' + o.key;
}

bool ParseOrder(const char* text, std::size_t size, Spawner::Order& o) {
  std::string t(text, size);
  std::size_t a = t.find('\n'), b = a == std::string::npos ? a : t.find('\n', a + 1);
  if (b == std::string::npos) return false;
  o.kind = std::atoi(t.substr(0, a).c_str());
  o.peer = t.substr(a + 1, b - a - 1);
  o.key = t.substr(b + 1);
  return true;
}

// Takes every free chunk of the heap this process has from the host, for good: a
// call's allocations then come from the top, on pages of its own, instead of
// rewriting free chunks all over pages it shares with this process (each page so
// written is copied into the call).
void FillHeapHoles() {
  // The per-size caches (seven chunks each) emptied; the small chunks merged.
  for (std::size_t size = 16; size <= 1024; size += 16)
    for (int i = 0; i < 7; ++i)
      if (!malloc(size)) return;
  malloc_trim(0);
  std::vector<std::size_t> sizes;
  for (std::size_t size = 64 * 1024; size > 1024; size /= 2) sizes.push_back(size);
  for (std::size_t size = 1024; size >= 16; size -= 16) sizes.push_back(size);
  for (std::size_t size : sizes) {
    for (;;) {
      struct mallinfo2 before = mallinfo2();
      if (before.fordblks <= before.keepcost) return;  // no hole left
      void* p = malloc(size);
      // Taken from the top, not a hole: given back, and on to smaller sizes.
      if (!p || mallinfo2().keepcost != before.keepcost) {
        free(p);
        break;
      }
    }
  }
}

[[noreturn]] void Serve(const Spawner::Run& run, pid_t host) {
  prctl(PR_SET_NAME, "kvlhost-spawner");
  // Never left behind by a host that ends without a word.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != host) _exit(0);
  // The host's terminal signals the host, which ends its calls itself.
  setsid();
  for (int sig : EndingSignals())
    if (sig != SIGHUP) signal(sig, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  FillHeapHoles();
  for (;;) {
    char text[kOrderMax];
    alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
    iovec iov{text, sizeof text};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = recvmsg(kOwnFd, &m, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);  // the host has let it go
    Spawner::Order order;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    bool whole = c && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(3 * sizeof(int));
    if (whole) std::memcpy(order.fds.data(), CMSG_DATA(c), 3 * sizeof(int));
    int back[2] = {-1, -1};
    pid_t middle =
        whole && ParseOrder(text, static_cast<std::size_t>(n), order) && pipe2(back, O_CLOEXEC) == 0
            ? fork()
            : -1;
    if (middle == 0) {
      // Forked twice, so that the call is reparented to the host, its subreaper.
      pid_t call = fork();
      if (call == 0) {
        prctl(PR_SET_NAME, "kvlhost");
        for (int fd : {kOwnFd, back[0], back[1]}) close(fd);
        run(order);
        _exit(1);
      }
      _exit(write(back[1], &call, sizeof call) == sizeof call ? 0 : 1);
    }
    pid_t call = -1;
    if (middle < 0 && back[0] >= 0) close(back[0]), close(back[1]);
    if (middle > 0) {
      close(back[1]);
      if (read(back[0], &call, sizeof call) != sizeof call) call = -1;
      close(back[0]);
    }
    for (int fd : order.fds)
      if (fd >= 0) close(fd);
    // Told at once: the host reaps with waitpid(-1) and signals by pid, so the call
    // being the middle's child for a moment more changes nothing for it.
    send(kOwnFd, &call, sizeof call, MSG_NOSIGNAL);
    while (middle > 0 && waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

Spawner::~Spawner() {
  if (sock_ >= 0) close(sock_);
}

bool Spawner::Start(Run run) {
  run_ = std::move(run);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  pid_t host = getpid(), pid = fork();
  if (pid < 0) {
    int saved = errno;
    close(pair[0]);
    close(pair[1]);
    errno = saved;
    return false;
  }
  if (pid == 0) {
    if (dup2(pair[1], kOwnFd) < 0 || close_range(kOwnFd + 1, ~0U, 0) != 0) _exit(1);
    Serve(run_, host);
  }
  close(pair[1]);
  sock_ = pair[0];
  pid_ = pid;
  return true;
}

pid_t Spawner::Spawn(const Order& order) {
  if (pid_ < 0 && (!run_ || !Start(run_))) return -1;
  std::string text = OrderText(order);
  if (text.size() > kOrderMax) return errno = EINVAL, -1;
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  iovec iov{text.data(), text.size()};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(3 * sizeof(int));
  std::memcpy(CMSG_DATA(c), order.fds.data(), 3 * sizeof(int));
  pid_t call = -1;
  pollfd p{sock_, POLLIN, 0};
  if (sendmsg(sock_, &m, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
    int ready;
    while ((ready = poll(&p, 1, kAnswerMillis)) < 0 && errno == EINTR) {
    }
    if (ready == 1 && recv(sock_, &call, sizeof call, 0) == sizeof call)
      return call > 0 ? call : (errno = EAGAIN, -1);
  }
  // A spawner that does not answer is of no more use: the next one starts afresh.
  int saved = errno;
  kill(pid_, SIGKILL);
  close(sock_);
  sock_ = -1;
  pid_ = -1;
  errno = saved ? saved : EAGAIN;
  return -1;
}

void Spawner::Gone() {
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
  pid_ = -1;
}

void Spawner::Stop() {
  pid_t pid = pid_;
  Gone();
  while (pid > 0 && waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace kvl::host
