#include "platform/posix/websocket_frames.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/posix/clock.h"

namespace kvl {

namespace {

void AppendLength(std::string& out, unsigned char first, std::size_t n) {
  out += static_cast<char>(first);
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xff);
  }
}

}  // namespace

void AppendFrame(std::string& out, Opcode opcode, std::string_view payload) {
  AppendLength(out, static_cast<unsigned char>(0x80 | opcode), payload.size());
  out.append(payload);
}

std::string Frame(Opcode opcode, std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 10);
  AppendFrame(out, opcode, payload);
  return out;
}

std::string CloseFrame(int code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xff);
  payload.append(reason.substr(0, 123));
  return Frame(kClose, payload);
}

std::size_t FrameHeadLength(std::string_view start) {
  if (start.size() < 2) return 2;
  auto b1 = static_cast<unsigned char>(start[1]);
  std::size_t length = (b1 & 0x7f) == 126 ? 4 : (b1 & 0x7f) == 127 ? 10 : 2;
  return length + ((b1 & 0x80) ? 4 : 0);
}

std::uint64_t FramePayloadLength(std::string_view head) {
  uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
  if (length == 126)
    return (static_cast<uint64_t>(static_cast<unsigned char>(head[2])) << 8) |
           static_cast<unsigned char>(head[3]);
  if (length == 127) {
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(head[i]);
  }
  return length;
}

void FrameReader::Fail(int code, std::string_view reason, std::string& toCaller) {
  toCaller += CloseFrame(code, reason);
  closed_ = true;
  closeCode_ = code;
  pending_.clear();
}

void FrameReader::Feed(std::string_view bytes, std::string& toDoor, std::string& toCaller) {
  if (closed_) return;
  pending_.append(bytes);
  std::size_t at = 0;
  while (!closed_) {
    std::string_view p = std::string_view(pending_).substr(at);
    if (p.size() < 2) break;
    auto b0 = static_cast<unsigned char>(p[0]), b1 = static_cast<unsigned char>(p[1]);
    bool fin = b0 & 0x80;
    auto opcode = static_cast<Opcode>(b0 & 0x0f);
    // The length is known before the mask: the checks below need only it.
    std::size_t headLength = FrameHeadLength(p) - ((b1 & 0x80) ? 4 : 0);
    if (p.size() < headLength) break;
    uint64_t length = FramePayloadLength(p);
    bool control = opcode >= kClose;
    if (b0 & 0x70) return Fail(1002, "reserved bits set", toCaller);
    if (!(b1 & 0x80)) return Fail(1002, "frames from a client must be masked", toCaller);
    if (opcode != kContinuation && opcode != kText && opcode != kBinary && opcode != kClose &&
        opcode != kPing && opcode != kPong)
      return Fail(1002, "unknown opcode", toCaller);
    if (control && (!fin || length > 125)) return Fail(1002, "bad control frame", toCaller);
    if (opcode == kContinuation && !inMessage_)
      return Fail(1002, "no message to continue", toCaller);
    if ((opcode == kText || opcode == kBinary) && inMessage_)
      return Fail(1002, "a message inside a message", toCaller);
    // The cap is known from the header: an oversize message is never buffered.
    if (!control && length > kMaxMessage - message_.size())
      return Fail(1009, "message too big", toCaller);
    headLength += 4;
    if (p.size() < headLength + length) break;
    const char* mask = p.data() + headLength - 4;
    std::string payload(p.substr(headLength, length));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i & 3];
    at += headLength + length;

    if (opcode == kPing) {
      toCaller += Frame(kPong, payload);
    } else if (opcode == kClose) {
      int code = 1000;
      if (payload.size() == 1) return Fail(1002, "bad close frame", toCaller);
      if (payload.size() >= 2) {
        code =
            (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
        if (code < 1000 || code == 1004 || code == 1005 || code == 1006 ||
            (code > 1014 && code < 3000) || code > 4999)
          return Fail(1002, "bad close code", toCaller);
      }
      toCaller += payload.size() >= 2 ? CloseFrame(code) : Frame(kClose, {});
      closed_ = true;
      closeCode_ = code;
    } else if (opcode != kPong) {
      message_ += payload;
      inMessage_ = !fin;
      if (fin) {
        toDoor += message_;
        message_.clear();
      }
    }
  }
  pending_.erase(0, at);
  if (closed_) pending_.clear();
}

void LingerAfterClose(int fd, double seconds) {
  shutdown(fd, SHUT_WR);
  double until = MonotonicSeconds() + seconds;
  char buf[4096];
  for (;;) {
    double left = until - MonotonicSeconds();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) return;
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

}  // namespace kvl
