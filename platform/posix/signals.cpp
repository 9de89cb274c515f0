#include "platform/posix/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kvl {

namespace {

// Signal handlers can reach nothing else: these are the process's one copy.
volatile sig_atomic_t gSignalled = 0;
int gWake[2] = {-1, -1};
int gHolders = 0;
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction gOld[3];
struct sigaction gOldPipe;

void OnHangup(int) {
  int saved = errno;
  gSignalled = 1;
  if (gWake[1] >= 0) {
    char b = 1;
    ssize_t n = write(gWake[1], &b, 1);
    (void)n;
  }
  errno = saved;
}

}  // namespace

HangupSignals::HangupSignals() {
  if (gHolders++ > 0) return;
  gSignalled = 0;
  if (pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnHangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &gOld[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &gOldPipe);
}

HangupSignals::~HangupSignals() {
  if (--gHolders > 0) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &gOld[i], nullptr);
  sigaction(SIGPIPE, &gOldPipe, nullptr);
  for (int& fd : gWake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool HangupSignalled() { return gSignalled != 0; }

int HangupWakeFd() { return gWake[0]; }

void DrainHangupWake() {
  if (gWake[0] < 0) return;
  char buf[64];
  while (read(gWake[0], buf, sizeof buf) > 0) {
  }
}

}  // namespace kvl
