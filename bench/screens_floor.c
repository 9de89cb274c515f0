/* The least a program can do for a door's opening exchange: started on the caller's
   pseudo-terminal, it writes the first screen's bytes at once, then for each further
   screen waits for the caller's key and writes that screen in one write.

     screens_floor TTY FILE [FILE...]                                             */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

static char bytes[1 << 22];

static int send_file(int fd, const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return -1;
  size_t size = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n <= 0) return -1;
    done += (size_t)n;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: screens_floor TTY FILE [FILE...]\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  for (int i = 2; i < argc; ++i) {
    if (i > 2) {
      char key;
      if (read(fd, &key, 1) != 1) return 1;
    }
    if (send_file(fd, argv[i]) != 0) return 1;
  }
  tcdrain(fd);
  return 0;
}
