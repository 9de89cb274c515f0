// The caller's socket during the log-in: the telnet machine between the wire
// and the log-in, which takes bytes off the socket only as far as it has read,
// so that what the caller types after the last Enter is left for the door. On a
// WebSocket call (telnet inside binary frames) the socket is read a frame at a
// time: the frames after the one holding the last Enter are left for the door,
// what followed that Enter inside its own frame is dropped.
#pragma once

#include <string>
#include <string_view>

#include "host/login.h"
#include "platform/posix/telnet.h"
#include "platform/posix/websocket_frames.h"

namespace kvl::host {

class SocketLink : public LoginLink {
 public:
  explicit SocketLink(int fd, bool frames = false) : fd_(fd), frames_(frames) {}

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
  // The WebSocket call closed (the caller's close, a fault, or silence).
  bool FramesClosed() const { return frameReader_.Closed(); }

 private:
  // Gets more bytes into view by peeking, until `deadline`; false on time-out
  // or hang-up.
  bool Peek(double deadline);
  // Waits, if need be, until the next byte may be read; false once `deadline` came.
  bool Paced(double deadline);
  // WebSocket: reads on into the frame being read, never past its end; its data go
  // to peeked_. False on time-out or hang-up.
  bool ReadFrame(double deadline);
  // WebSocket: the LF or NUL of an Enter whose CR ended its frame, when it comes by
  // `deadline` as a frame of its own; any other frame is left for the door.
  void TakeEnterEndFrame(double deadline);
  void Consume();
  // The telnet side's bytes, in a frame on a WebSocket call.
  void SendWire(const std::string& bytes);
  void SendRaw(std::string_view bytes);

  int fd_;
  bool frames_;
  FrameReader frameReader_;
  std::string head_;             // of the frame being read, its head so far
  std::uint64_t frameLeft_ = 0;  // bytes of its payload still in the socket
  double lastHeard_ = -1;
  bool pinged_ = false;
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
