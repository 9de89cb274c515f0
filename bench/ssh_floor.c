/* The floor of kvlhost's SSH connect-to-credits time: the least an SSH host can do for the
 * same call. It accepts one connection on 127.0.0.1:0 (port on stdout), does the key
 * exchange with the host key given, checks the password against an Argon2id string,
 * takes the session channel's pty and shell requests, writes NODE1/DOOR32.SYS and
 * NODE1/KVL.CFG, execs kvl on one end of a socket pair and copies bytes both ways between
 * it and the channel. No telnet answers, no users file, no log, no refusals, no limits.
 * Usage: ssh_floor KVL HOSTKEY ARGON2ID-STRING */
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "floor.h"

static void put(const char *path, const char *text) {
  FILE *f = fopen(path, "w");
  if (!f || fputs(text, f) < 0 || fclose(f) != 0) exit(1);
}

int main(int argc, char **argv) {
  if (argc != 4 || sodium_init() < 0) return 2;
  signal(SIGPIPE, SIG_IGN);
  int listener = floor_listen(1);
  if (listener < 0) return 1;
  int fd = accept(listener, NULL, NULL);
  if (fd < 0) return 1;

  ssh_bind bind = ssh_bind_new();
  ssh_session session = ssh_new();
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, argv[2]);
  if (ssh_bind_accept_fd(bind, session, fd) != SSH_OK) return 1;
  ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
  if (ssh_handle_key_exchange(session) != SSH_OK) return 1;

  ssh_channel channel = NULL;
  int authenticated = 0, shell = 0;
  while (!shell) {
    ssh_message m = ssh_message_get(session);
    if (!m) return 1;
    int type = ssh_message_type(m), subtype = ssh_message_subtype(m), done = 0;
    if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
      const char *pw = ssh_message_auth_password(m);
      if (pw && crypto_pwhash_str_verify(argv[3], pw, strlen(pw)) == 0) {
        ssh_message_auth_reply_success(m, 0);
        authenticated = done = 1;
      }
    } else if (authenticated && type == SSH_REQUEST_CHANNEL_OPEN &&
               subtype == SSH_CHANNEL_SESSION) {
      channel = ssh_message_channel_request_open_reply_accept(m);
      done = 1;
    } else if (channel && type == SSH_REQUEST_CHANNEL &&
               (subtype == SSH_CHANNEL_REQUEST_PTY || subtype == SSH_CHANNEL_REQUEST_SHELL)) {
      ssh_message_channel_request_reply_success(m);
      shell = subtype == SSH_CHANNEL_REQUEST_SHELL;
      done = 1;
    }
    if (!done) ssh_message_reply_default(m);
    ssh_message_free(m);
  }

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair)) return 1;
  mkdir("NODE1", 0755);
  put("NODE1/DOOR32.SYS",
      "2\r\n3\r\n115200\r\nfloor\r\n1\r\nJane Caller\r\nJane Caller\r\n10\r\n60\r\n1\r\n1\r\n");
  put("NODE1/KVL.CFG", "2\r\nkvlhost\r\n\r\n\r\nNODE1/DOOR32.SYS\r\nNO\r\n\r\n\r\n\r\n");
  pid_t door = fork();
  if (door == 0) {
    close(fd);
    close(listener);
    dup2(pair[1], 3); /* no longer close-on-exec; the other end is */
    char *args[] = {argv[1], "NODE1/KVL.CFG", "--caller=auto", NULL};
    execv(argv[1], args);
    _exit(127);
  }
  close(pair[1]);
  char buf[16384];
  for (;;) {
    struct pollfd p[2] = {{ssh_get_fd(session), POLLIN, 0}, {pair[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 || (p[0].revents & (POLLHUP | POLLERR))) break;
    if (p[1].revents) {
      ssize_t n = read(pair[0], buf, sizeof buf);
      if (n <= 0 || ssh_channel_write(channel, buf, (uint32_t)n) < 0) break;
    }
    if (p[0].revents) {
      int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, 0);
      if (n < 0 || ssh_channel_is_eof(channel) || !ssh_is_connected(session)) break;
      if (n > 0 && write(pair[0], buf, (size_t)n) != n) break;
    }
  }
  close(pair[0]);
  waitpid(door, NULL, 0);
  ssh_disconnect(session);
  return 0;
}
