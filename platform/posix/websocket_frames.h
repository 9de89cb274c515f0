// WebSocket frames (RFC 6455) as a server speaks them, for kvlhost's log-in and
// the door alike: the caller's masked frames read into data bytes, the server's
// frames written. No input or output here but the linger after a close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvl {

constexpr std::size_t kMaxMessage = 4096;  // a whole message, its fragments joined
constexpr double kPingSeconds = 30, kSilenceSeconds = 60;
// A frame's head at most: two bytes, a 64-bit length and the mask.
constexpr std::size_t kMaxFrameHead = 14;

enum Opcode : unsigned char {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10
};
// A server frame (never masked), whole; appended to `out`.
std::string Frame(Opcode opcode, std::string_view payload);
void AppendFrame(std::string& out, Opcode opcode, std::string_view payload);
std::string CloseFrame(int code, std::string_view reason = {});

// How long the head of the frame `start` begins is (its mask included): 2 while
// fewer than two bytes are known.
std::size_t FrameHeadLength(std::string_view start);
// The payload's length named by a whole head.
std::uint64_t FramePayloadLength(std::string_view head);

// The caller's frames after the 101: data bytes of whole messages for the
// door, pongs and the close for the caller.
class FrameReader {
 public:
  // Appends the door's bytes to `toDoor` and what the caller is sent to
  // `toCaller`; nothing more is read once Closed().
  void Feed(std::string_view bytes, std::string& toDoor, std::string& toCaller);
  bool Closed() const { return closed_; }
  // The close code sent (the caller's own when it closed first).
  int CloseCode() const { return closeCode_; }

 private:
  void Fail(int code, std::string_view reason, std::string& toCaller);
  std::string pending_;  // bytes of a frame not yet whole
  std::string message_;  // fragments of a data message so far
  bool inMessage_ = false;
  bool closed_ = false;
  int closeCode_ = 0;
};

// Our side of `fd` is done (a close frame sent): the caller's last bytes are
// read for up to `seconds`, since closing with them unread would reset the
// connection and could lose the close.
void LingerAfterClose(int fd, double seconds = 2);

}  // namespace kvl
