// kvlhost's web port: requests read on the host's poll loop, the page's files
// served by a process of their own; a WebSocket call's frames are spoken by its
// log-in and door on the browser's socket.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "host/websocket.h"

namespace kvl::host {

// The 101 and a text frame saying why, then the close: a browser never sees
// the body of a refused handshake.
std::string RefusedCall(int code, const std::string& why);

// A request whose head is whole, and what to answer.
struct WebArrival {
  int sock = -1;
  std::string peer, address;
  WebAnswer answer;
};

class WebRequests {
 public:
  explicit WebRequests(std::vector<std::string> origins, std::string root)
      : origins_(std::move(origins)), root_(std::move(root)) {}
  ~WebRequests();
  void Add(int sock, const std::string& peer, const std::string& address, double now);
  void AddPollFds(std::vector<pollfd>& fds) const;
  // Reads what came on the descriptors from `from` on (as AddPollFds gave
  // them); refused requests are answered and closed, pages served by a
  // process of their own; calls whose handshake passed go to `calls`.
  void Service(const std::vector<pollfd>& fds, std::size_t from, double now,
               std::vector<WebArrival>& calls);
  double NextDeadline() const;
  void CloseAll();

 private:
  struct Pending {
    int sock;
    std::string peer, address, buffer;
    double until;
  };
  std::vector<std::string> origins_;
  std::string root_;
  std::vector<Pending> pending_;
};

// The installed web folder: beside the program, else share/korvalo/web
// under its parent.
std::string FindWebRoot();

}  // namespace kvl::host
