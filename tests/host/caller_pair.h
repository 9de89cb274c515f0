// A caller's end and a door's (or log-in's) end of a socket pair, for the tests of
// what goes over a caller's socket.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kvl::host {

struct CallerPair {
  CallerPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door = fds[0];
    caller = fds[1];
  }
  ~CallerPair() {
    close(door);
    if (caller >= 0) close(caller);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string Received() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(caller, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, n);
    return out;
  }
  int door = -1, caller = -1;
};

}  // namespace kvl::host
