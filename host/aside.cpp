/*
 * Forks a child that writes the work's string into a pipe; the parent reads to the end, reaps the
 * child and keeps the answer only on exit status 0.
 */
#include "host/aside.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/files.h"

namespace kvl::host {

std::optional<std::string> Aside(const std::function<std::string()>& work) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  pid_t parent = getpid(), pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    close(out[0]);
    // Never left behind by a log-in that ends meanwhile.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal misses a parent that ended before prctl ran.
    if (getppid() != parent) _exit(1);
    _exit(WriteAll(out[1], work()) == 0 ? 0 : 1);
  }
  // While the parent held this end open, its read below would never see the end of the pipe.
  close(out[1]);
  std::string answer;
  char buf[512];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

}  // namespace kvl::host
