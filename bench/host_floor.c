/* The floor of kvlhost's connect-to-credits time: the least a host can do for the same
 * call. It accepts one connection on 127.0.0.1:0 (port on stdout), asks the name and the
 * password with the host's prompts, verifies the password against an Argon2id string as
 * kvlhost must, writes NODE1/DOOR32.SYS and NODE1/KVL.CFG, and execs kvl with the socket
 * as descriptor 3. No telnet, no users file, no log, no second process.
 * `host_floor --hash PASSWORD` prints the hash string instead. */
#include <netinet/in.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor.h"

int main(int argc, char **argv) {
  if (sodium_init() < 0) return 1;
  if (argc == 3 && strcmp(argv[1], "--hash") == 0) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, argv[2], strlen(argv[2]), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13))
      return 1;
    puts(out);
    return 0;
  }
  if (argc != 3) return 2; /* kvl, hash */
  int ls = floor_listen(1);
  if (ls < 0) return 1;
  int s = accept(ls, NULL, NULL);
  close(ls);
  if (s < 0) return 1;
  char name[64], pw[80];
  floor_put(s, "Your name: ");
  floor_line(s, name, sizeof name);
  floor_put(s, "Password: ");
  floor_line(s, pw, sizeof pw);
  if (crypto_pwhash_str_verify(argv[2], pw, strlen(pw)) != 0) return 1;
  mkdir("NODE1", 0755);
  FILE *f = fopen("NODE1/DOOR32.SYS", "w");
  fprintf(f, "2\r\n3\r\n115200\r\nfloor\r\n1\r\n%s\r\n%s\r\n10\r\n60\r\n1\r\n1\r\n", name, name);
  fclose(f);
  f = fopen("NODE1/KVL.CFG", "w");
  fputs("2\r\nkvlhost\r\n\r\n\r\nNODE1/DOOR32.SYS\r\nNO\r\n\r\n\r\n\r\n", f);
  fclose(f);
  if (s != 3) {
    dup2(s, 3);
    close(s);
  }
  execl(argv[1], "kvl", "NODE1/KVL.CFG", (char *)NULL);
  return 1;
}
