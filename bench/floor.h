/* What the C floors share: a loopback listener whose port goes to standard output, a
 * process per connection, and the host's prompts written and answers read. */
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Listens on 127.0.0.1:0 with `backlog` and prints the port; -1 when it cannot. */
static inline int floor_listen(int backlog) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t len = sizeof a;
  if (ls < 0 || bind(ls, (struct sockaddr *)&a, sizeof a) || listen(ls, backlog) ||
      getsockname(ls, (struct sockaddr *)&a, &len))
    return -1;
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  return ls;
}

/* Accepts on `ls` for ever, forking a process per connection: returns the connection's
 * socket in that process (the listener closed there); never returns in the listener's. */
static inline int floor_each_connection(int ls) {
  signal(SIGCHLD, SIG_IGN);
  for (;;) {
    int s = accept(ls, NULL, NULL);
    if (s < 0) continue;
    if (fork() == 0) {
      close(ls);
      return s;
    }
    close(s);
  }
}

/* One answer: the bytes up to its Enter (CR or LF; empty lines skipped), cut to fit. */
static inline void floor_line(int fd, char *buf, size_t size) {
  size_t n = 0;
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c == '\r' || c == '\n') {
      if (n > 0) break;
      continue;
    }
    if (n + 1 < size) buf[n++] = c;
  }
  buf[n] = 0;
}

static inline void floor_put(int fd, const char *s) {
  if (write(fd, s, strlen(s)) < 0) _exit(1);
}
