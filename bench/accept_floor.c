/* The floor of kvlhost's first byte to callers who connect at once: it listens on
 * 127.0.0.1:0 (port on stdout) with the system's longest queue, accepts each caller,
 * forks a process for it that writes the host's first line and holds the call until the
 * caller hangs up. No telnet, no log, no limits. */
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
  signal(SIGCHLD, SIG_IGN);
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t len = sizeof a;
  if (bind(ls, (struct sockaddr *)&a, sizeof a) || listen(ls, SOMAXCONN) ||
      getsockname(ls, (struct sockaddr *)&a, &len))
    return 1;
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  for (;;) {
    int s = accept(ls, NULL, NULL);
    if (s < 0) continue;
    if (fork() == 0) {
      close(ls);
      const char *first = "\r\nKorvalo\r\n";
      if (write(s, first, strlen(first)) < 0) _exit(1);
      char c;
      while (read(s, &c, 1) > 0) {
      }
      _exit(0);
    }
    close(s);
  }
}
