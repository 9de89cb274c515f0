/* The floor of kvlhost's memory with many callers at the password at once: it listens on
 * 127.0.0.1:0 (port on stdout), forks one process per connection, which asks the name and
 * the password with the host's prompts and checks the password against the Argon2id
 * string given (argv[1]) with libsodium, at most two checks at once (a semaphore the
 * processes share), the others waiting their turn. No telnet, no accounts database, no log,
 * no limits. */
#include <semaphore.h>
#include <sodium.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "floor.h"

enum { kHashers = 2 };

int main(int argc, char **argv) {
  if (argc != 2 || sodium_init() < 0) return 2;
  sem_t *turns =
      mmap(NULL, sizeof *turns, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (turns == MAP_FAILED || sem_init(turns, 1, kHashers) != 0) return 1;
  int ls = floor_listen(SOMAXCONN);
  if (ls < 0) return 1;
  int s = floor_each_connection(ls);
  char name[64], password[128];
  floor_put(s, "\r\nYour name: ");
  floor_line(s, name, sizeof name);
  floor_put(s, "Password: ");
  floor_line(s, password, sizeof password);
  while (sem_wait(turns) != 0) {
  }
  int right = crypto_pwhash_str_verify(argv[1], password, strlen(password)) == 0;
  sem_post(turns);
  floor_put(s, right ? "Welcome back.\r\n" : "Wrong password.\r\n");
  return 0;
}
