/* The least a program can do for a screen that follows a key on a socket: on the
   connection it inherits as descriptor FD, for each FILE it reads until the caller's
   Enter (CR) comes and answers with the file's bytes in one send().

     socket_floor FD FILE [FILE...]                                               */
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static char bytes[1 << 22];

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: socket_floor FD FILE [FILE...]\n");
    return 2;
  }
  int fd = atoi(argv[1]);
  for (int i = 2; i < argc; ++i) {
    FILE* f = fopen(argv[i], "rb");
    if (f == NULL) return 1;
    size_t size = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    for (char c = 0; c != '\r';)
      if (recv(fd, &c, 1, 0) != 1) return 1;
    for (size_t done = 0; done < size;) {
      ssize_t n = send(fd, bytes + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) return 1;
      done += (size_t)n;
    }
  }
  return 0;
}
