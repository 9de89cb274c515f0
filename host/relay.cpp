#include "host/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/clock.h"

namespace kvl::host {

namespace {

// The door's input waiting to be taken: above this, the caller is not read.
constexpr std::size_t kMaxToDoor = 64 * 1024;

volatile sig_atomic_t gStopping = 0;
void OnTerm(int) { gStopping = 1; }

}  // namespace

void RunRelay(RelayFront& front, int doorSide) {
  // SIGTERM is let in only while waiting, so it is never lost between a look and the wait.
  sigset_t term, waiting;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &waiting);
  sigdelset(&waiting, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  fcntl(doorSide, F_SETFL, fcntl(doorSide, F_GETFL) | O_NONBLOCK);

  std::string toDoor;
  double next = -1;
  if (!front.Tick(MonotonicSeconds(), next)) return;
  for (;;) {
    if (gStopping) return front.End(true);
    pollfd fds[2] = {{front.Fd(), toDoor.size() < kMaxToDoor ? short(POLLIN) : short(0), 0},
                     {doorSide, short(POLLIN | (toDoor.empty() ? 0 : POLLOUT)), 0}};
    timespec wait{}, *timeout = nullptr;
    if (next >= 0) {
      double left = std::max(0.0, next - MonotonicSeconds());
      wait.tv_sec = static_cast<time_t>(left);
      wait.tv_nsec = static_cast<long>((left - static_cast<double>(wait.tv_sec)) * 1e9);
      timeout = &wait;
    }
    int n = ppoll(fds, 2, timeout, &waiting);
    if (n < 0 && errno != EINTR) return front.End(false);
    // A ppoll that finds a descriptor ready leaves a SIGTERM pending: the host
    // signals before it hangs up the door's side, so look for it first.
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGTERM)) gStopping = 1;
    if (gStopping) return front.End(true);
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!front.FromCaller(toDoor)) return;
    }
    if (n > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[16384];
      ssize_t r = recv(doorSide, buf, sizeof buf, 0);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return front.End(false);
      if (r > 0 && !front.ToCaller(std::string_view(buf, static_cast<std::size_t>(r)))) return;
    }
    if (!toDoor.empty()) {
      ssize_t w = send(doorSide, toDoor.data(), toDoor.size(), MSG_NOSIGNAL);
      if (w > 0) toDoor.erase(0, static_cast<std::size_t>(w));
      if (w < 0 && errno != EAGAIN && errno != EINTR) return front.End(false);
    }
    if (next >= 0 && MonotonicSeconds() >= next && !front.Tick(MonotonicSeconds(), next)) return;
  }
}

pid_t ForkRelay(int caller, const std::function<void(int caller, int doorSide)>& run,
                int& callSide) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    int saved = errno;
    close(pair[0]);
    close(pair[1]);
    errno = saved;
    return -1;
  }
  if (pid == 0) {
    for (int sig : {SIGCHLD, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // Its own session: the host's terminal never signals it directly.
    setsid();
    int k = fcntl(caller, F_DUPFD_CLOEXEC, 10), d = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    if (k < 0 || d < 0 || dup2(k, 3) < 0 || dup2(d, 4) < 0) _exit(1);
    if (close_range(5, ~0U, 0) != 0) _exit(1);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      if (null > 2) close(null);
    }
    run(3, 4);
    _exit(0);
  }
  close(pair[1]);
  callSide = pair[0];
  return pid;
}

}  // namespace kvl::host
