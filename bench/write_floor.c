/* The least a program can do to send a screen: one write of all its bytes to a
   raw pseudo-terminal slave. Prints the write calls and the CPU nanoseconds the
   sending took, the median over REPEAT sends; the caller drains the master. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static long long cpu_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int by_value(const void* a, const void* b) {
  long long x = *(const long long*)a, y = *(const long long*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: write_floor TTY FILE REPEAT\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_NOCTTY);
  FILE* f = fopen(argv[2], "rb");
  int repeat = atoi(argv[3]);
  if (fd < 0 || f == NULL || repeat < 1) {
    perror("write_floor");
    return 1;
  }
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  static char bytes[1 << 22];
  size_t size = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  long long* used = calloc((size_t)repeat, sizeof *used);
  long writes = 0;
  for (int i = 0; i < repeat; ++i) {
    long long start = cpu_ns();
    for (size_t done = 0; done < size;) {
      ssize_t n = write(fd, bytes + done, size - done);
      if (n <= 0) return 1;
      done += (size_t)n;
      ++writes;
    }
    used[i] = cpu_ns() - start;
    usleep(20000); /* the caller has read it all before the next send */
  }
  qsort(used, (size_t)repeat, sizeof *used, by_value);
  printf("%g %lld\n", (double)writes / repeat, used[repeat / 2]);
  return 0;
}
