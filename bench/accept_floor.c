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

#include "floor.h"

int main(void) {
  signal(SIGCHLD, SIG_IGN);
  int ls = floor_listen(SOMAXCONN);
  if (ls < 0) return 1;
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
