/* The least any program could do for kvlleague's export and import: the same files
 * read, the same byte counts written through synced temporary files and renames, the
 * same locks, and one signature made or checked.
 *   league_floor export FOLDER BOX PACKET DAT ANS ASC LOG   (sizes in bytes)
 *   league_floor import FOLDER INBOX DONE PUBLIC_KEY_HEX DAT ANS ASC LOG */
#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>

static char path[4096];

static const char *in(const char *folder, const char *name) {
  snprintf(path, sizeof path, "%s/%s", folder, name);
  return path;
}

static void die(const char *what) {
  perror(what);
  exit(1);
}

static void lock(const char *p) {
  int fd = open(p, O_RDWR | O_CREAT, 0644);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) die(p); /* held until exit */
}

static unsigned char *slurp(const char *p, size_t *size) {
  int fd = open(p, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) die(p);
  unsigned char *buf = malloc(st.st_size + 1);
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    ssize_t n = read(fd, buf + got, st.st_size - got);
    if (n <= 0) die(p);
    got += n;
  }
  close(fd);
  *size = got;
  return buf;
}

static void replace(const char *folder, const char *name, const unsigned char *buf, size_t n) {
  char real[4096], temp[4200];
  snprintf(real, sizeof real, "%s/%s", folder, name);
  snprintf(temp, sizeof temp, "%s.%d.tmp", real, getpid());
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, buf, n) != (ssize_t)n || fsync(fd) != 0 || close(fd) != 0 ||
      rename(temp, real) != 0)
    die(real);
  int dfd = open(folder, O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

static unsigned char *filled(size_t n) {
  unsigned char *b = malloc(n + 1);
  memset(b, 'x', n);
  return b;
}

static void append(const char *p, size_t n) {
  int fd = open(p, O_WRONLY | O_APPEND | O_CREAT, 0644);
  unsigned char *b = filled(n);
  if (fd < 0 || write(fd, b, n) != (ssize_t)n || close(fd) != 0) die(p);
  free(b);
}

/* LEAGUE.DAT and the two bulletins, of the sizes the real program wrote. */
static void standings(const char *folder, const size_t *sizes) {
  const char *names[3] = {"LEAGUE.DAT", "LEAGUE.ANS", "LEAGUE.ASC"};
  for (int i = 0; i < 3; ++i) {
    unsigned char *b = filled(sizes[i]);
    replace(folder, names[i], b, sizes[i]);
    free(b);
  }
}

static int hex(const char *h, unsigned char *out, size_t n) {
  return sodium_hex2bin(out, n, h, n * 2, NULL, NULL, NULL);
}

int main(int argc, char **argv) {
  if (sodium_init() < 0) return 1;
  size_t size;
  if (argc == 9 && strcmp(argv[1], "export") == 0) {
    const char *folder = argv[2];
    size_t packet = atol(argv[4]), sizes[3] = {atol(argv[5]), atol(argv[6]), atol(argv[7])};
    lock(in(folder, "KVLLEAGUE.LCK"));
    free(slurp(in(folder, "KVLLEAGUE.CFG"), &size));
    unsigned char *keyText = slurp(in(folder, "KVLLEAGUE.KEY"), &size);
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (hex((const char *)keyText, sk, sizeof sk) != 0) die("key");
    free(slurp(in(folder, "LEAGUE.DAT"), &size));
    lock(in(folder, "KVL.SCO.LCK"));
    free(slurp(in(folder, "KVL.SCO"), &size));
    standings(folder, sizes);
    unsigned char *p = filled(packet);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, NULL, p, packet - 139, sk);
    sodium_bin2hex((char *)p + packet - 129, 129, sig, sizeof sig);
    p[packet - 1] = '\n';
    replace(argv[3], "floor.klp", p, packet);
    append(in(folder, "KVLLEAGUE.LOG"), atol(argv[8]));
    return 0;
  }
  if (argc == 10 && strcmp(argv[1], "import") == 0) {
    const char *folder = argv[2], *box = argv[3], *done = argv[4];
    size_t sizes[3] = {atol(argv[6]), atol(argv[7]), atol(argv[8])};
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    if (hex(argv[5], pk, sizeof pk) != 0) die("public key");
    lock(in(folder, "KVLLEAGUE.LCK"));
    free(slurp(in(folder, "KVLLEAGUE.CFG"), &size));
    free(slurp(in(folder, "LEAGUE.DAT"), &size));
    DIR *d = opendir(box);
    struct dirent *e;
    char packetPath[4096] = "", donePath[4096];
    while (d && (e = readdir(d)))
      if (e->d_name[0] != '.') {
        snprintf(packetPath, sizeof packetPath, "%s/%s", box, e->d_name);
        snprintf(donePath, sizeof donePath, "%s/%s", done, e->d_name);
      }
    if (d) closedir(d);
    unsigned char *p = slurp(packetPath, &size);
    unsigned char sig[crypto_sign_BYTES];
    if (size < 139 || hex((const char *)p + size - 129, sig, sizeof sig) != 0) die("packet");
    if (crypto_sign_verify_detached(sig, p, size - 139, pk) != 0) die("signature");
    free(p);
    lock(in(folder, "KVL.SCO.LCK"));
    free(slurp(in(folder, "KVL.SCO"), &size));
    standings(folder, sizes);
    if (rename(packetPath, donePath) != 0) die(donePath);
    append(in(folder, "KVLLEAGUE.LOG"), atol(argv[9]));
    return 0;
  }
  fprintf(stderr, "usage: see the top of league_floor.c\n");
  return 2;
}
