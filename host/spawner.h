// Calls' processes are forked by a small process of the host's, made at its start,
// that takes its heap's holes once: a call's allocations then land on pages of its
// own, not on free chunks of pages it shares (each page so written is copied into
// the call, a hundred log-ins waiting at once), and no page the busy host keeps
// changing stays behind in every waiting call. The host is their subreaper, so each
// call is the host's child (an instant after Spawn returns, once the spawner's
// middle process is gone).
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
#include <string>

namespace kvl::host {

class Spawner {
 public:
  // What a call's process is given: the port's kind, the peer and address key as
  // the host knows them, and three descriptors.
  struct Order {
    int kind = 0;
    std::string peer, key;
    std::array<int, 3> fds{-1, -1, -1};
  };
  // Runs in the call's process and never returns.
  using Run = std::function<void(const Order&)>;

  ~Spawner();
  // Forks the spawner (every descriptor but 0 to 2 closed in it) and makes the
  // calling process the subreaper of what it forks. False with errno.
  bool Start(Run run);
  // A call's process for `order` (its descriptors stay open here); its pid, or -1.
  pid_t Spawn(const Order& order);
  pid_t Pid() const { return pid_; }
  // The spawner is gone (reaped): a new one is started at the next Spawn.
  void Gone();
  // Lets the spawner end and waits for it.
  void Stop();

 private:
  pid_t pid_ = -1;
  int sock_ = -1;
  Run run_;
};

}  // namespace kvl::host
