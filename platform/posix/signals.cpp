#include "platform/posix/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kvl {

namespace {

// Signal handlers can reach nothing else: these are the process's one copy.
volatile sig_atomic_t gSignalled = 0;
volatile sig_atomic_t gStopAsked = 0;
int gWake[2] = {-1, -1};
int gHolders = 0;
struct Saved {
  int signal;
  struct sigaction old;
};
std::vector<Saved> gOld;

void Wake() {
  if (gWake[1] >= 0) {
    char b = 1;
    ssize_t n = write(gWake[1], &b, 1);
    (void)n;
  }
}

void OnHangup(int) {
  int saved = errno;
  gSignalled = 1;
  Wake();
  errno = saved;
}

void OnStop(int) {
  int saved = errno;
  gStopAsked = 1;
  Wake();
  errno = saved;
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
  Saved s{signal, {}};
  if (sigaction(signal, &sa, &s.old) == 0) gOld.push_back(s);
}

}  // namespace

std::vector<int> EndingSignals() {
  std::vector<int> s = {SIGTERM,   SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                        SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) s.push_back(rt);
  return s;
}

HangupSignals::HangupSignals() {
  if (gHolders++ > 0) return;
  gSignalled = 0;
  gStopAsked = 0;
  if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
  for (int s : EndingSignals()) Install(s, OnHangup);
  Install(SIGTSTP, OnStop);
  Install(SIGPIPE, SIG_IGN);
}

HangupSignals::~HangupSignals() {
  if (--gHolders > 0) return;
  for (const Saved& s : gOld) sigaction(s.signal, &s.old, nullptr);
  gOld.clear();
  for (int& fd : gWake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool HangupSignalled() { return gSignalled != 0; }

bool StopRequested() { return gStopAsked != 0; }

bool TakeStopRequest() {
  if (!gStopAsked) return false;
  gStopAsked = 0;
  return true;
}

int HangupWakeFd() { return gWake[0]; }

void DrainHangupWake() {
  if (gWake[0] < 0) return;
  char buf[64];
  while (read(gWake[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace kvl
