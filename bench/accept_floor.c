/* The floor of kvlhost's first byte to callers who connect at once: it listens on
 * 127.0.0.1:0 (port on stdout) with the system's longest queue, accepts each caller,
 * forks a process for it that writes the host's first line and holds the call until the
 * caller hangs up. No telnet, no log, no limits. */
#include <unistd.h>

#include "floor.h"

int main(void) {
  int ls = floor_listen(SOMAXCONN);
  if (ls < 0) return 1;
  int s = floor_each_connection(ls);
  floor_put(s, "\r\nKorvalo\r\n");
  char c;
  while (read(s, &c, 1) > 0) {
  }
  return 0;
}
