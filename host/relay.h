// A relayed call: the caller speaks a front's protocol (WebSocket, SSH) to a
// process of its own, which passes the data both ways to the other end of a
// socket pair; on that end today's telnet log-in and door run unchanged, as
// on a telnet caller's socket.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace kvl::host {

class RelayFront {
 public:
  virtual ~RelayFront() = default;
  // The caller's side, polled for input.
  virtual int Fd() const = 0;
  // The caller's side is readable: what it sent for the door goes to
  // `toDoor`. False when the call is over on the caller's side.
  virtual bool FromCaller(std::string& toDoor) = 0;
  // The door's bytes, to the caller. False when the caller is gone.
  virtual bool ToCaller(std::string_view bytes) = 0;
  // Keep-alive and time-outs: called at least by the time the last call
  // returned (seconds on the monotonic clock; a negative: no need). False
  // ends the call.
  virtual bool Tick(double now, double& next) {
    (void)now;
    next = -1;
    return true;
  }
  // The door's side has ended (the door's exit, or the host's hang-up) or,
  // with `stopping`, the host is stopping: the front's last words.
  virtual void End(bool stopping) = 0;
};

// Passes bytes between `front` and `doorSide` until one side ends or SIGTERM
// comes; closes neither descriptor.
void RunRelay(RelayFront& front, int doorSide);

// Forks the relay's process: a socket pair is made, the child keeps the
// caller's socket `caller` and one end (closing every other descriptor but
// standard error) and runs `run(caller, doorSide)` with their new numbers,
// then exits. The other end is returned in `callSide`: give it to the log-in and
// the door as the caller's socket. The child's pid, or -1 with errno.
pid_t ForkRelay(int caller, const std::function<void(int caller, int doorSide)>& run,
                int& callSide);

}  // namespace kvl::host
