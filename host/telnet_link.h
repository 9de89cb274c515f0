// The caller's socket during the log-in: the telnet machine between the wire
// and the log-in, which takes bytes off the socket only as far as it has read,
// so that what the caller types after the last Enter is left for the door.
#pragma once

#include <string>
#include <string_view>

#include "host/login.h"
#include "platform/posix/telnet.h"

namespace kvl::host {

class SocketLink : public LoginLink {
 public:
  explicit SocketLink(int fd) : fd_(fd) {}

  // WILL ECHO, WILL SGA, DO SGA: the caller's client sends each key as typed
  // and shows only what the host echoes.
  void Offer();

  int Next(double deadline) override;
  void Send(std::string_view text) override;
  double Now() override;
  bool Pause(double seconds) override;

  // Takes off the socket what was read, and the LF or NUL of a last CR LF or
  // CR NUL; everything after stays in the socket for the door.
  void Finish();

 private:
  // Gets more bytes into view by peeking, until `deadline`; false on time-out
  // or hang-up.
  bool Peek(double deadline);
  // Waits, if need be, until the next byte may be read; false once `deadline` came.
  bool Paced(double deadline);
  void Consume();
  void SendWire(const std::string& bytes);

  int fd_;
  TelnetMachine telnet_;
  std::string peeked_;    // bytes seen on the socket, still in it
  std::size_t used_ = 0;  // of those, the ones given to the telnet machine
  std::string data_;      // data bytes not yet handed out
  bool lastWasCr_ = false;
  bool hungUp_ = false;
  // The log-in reads a caller's bytes at most this fast: a flood costs no core.
  static constexpr double kBytesPerSecond = 300, kBurst = 100;
  double tokens_ = kBurst, filled_ = 0;
  double lastAyt_ = -10;
};

}  // namespace kvl::host
