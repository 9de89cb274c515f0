#include "host/telnet_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>

#include "platform/posix/clock.h"

namespace kvl::host {

namespace {

int WaitMillis(double deadline, double now) {
  double left = deadline - now;
  if (left <= 0) return 0;
  return static_cast<int>(std::ceil(left * 1000));
}

}  // namespace

double SocketLink::Now() { return MonotonicSeconds(); }

bool SocketLink::Paced(double deadline) {
  for (;;) {
    double now = Now();
    tokens_ = std::min(kBurst, tokens_ + (now - filled_) * kBytesPerSecond);
    filled_ = now;
    if (now >= deadline) return false;
    if (tokens_ >= 1) break;
    // What the caller sends meanwhile stays in the kernel and holds the sender back.
    double until = std::min(deadline, now + (1 - tokens_) / kBytesPerSecond);
    std::this_thread::sleep_for(std::chrono::duration<double>(until - now));
  }
  tokens_ -= 1;
  return true;
}

void SocketLink::SendWire(const std::string& bytes) {
  if (frames_)
    SendRaw(Frame(kBinary, bytes));
  else
    SendRaw(bytes);
}

void SocketLink::SendRaw(std::string_view bytes) {
  std::size_t done = 0;
  // A caller who stops reading cannot hold the log-in past a few seconds a write.
  double deadline = Now() + 10;
  while (done < bytes.size() && !hungUp_) {
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      int ms = WaitMillis(deadline, Now());
      if (ms == 0 || poll(&p, 1, ms) == 0) {
        hungUp_ = true;
        break;
      }
      continue;
    }
    hungUp_ = true;
  }
}

void SocketLink::Offer() {
  using namespace telnet;
  // Heard as if the caller had asked, so the machine knows the options are on
  // and does not offer them twice when the caller agrees.
  std::string asked = {
      static_cast<char>(kIac), static_cast<char>(kDo),   static_cast<char>(kEcho),
      static_cast<char>(kIac), static_cast<char>(kDo),   static_cast<char>(kSuppressGoAhead),
      static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kSuppressGoAhead)};
  std::string data, reply;
  telnet_.Receive(asked, data, reply);
  const std::string wanted[] = {
      {static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kEcho)},
      {static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(kSuppressGoAhead)},
      {static_cast<char>(kIac), static_cast<char>(kDo), static_cast<char>(kSuppressGoAhead)}};
  for (const auto& w : wanted)
    if (reply.find(w) == std::string::npos) reply += w;
  SendWire(reply);
}

void SocketLink::Consume() {
  // Drops from the socket the bytes the machine has had (frames are read off it whole).
  std::size_t left = frames_ ? 0 : used_;
  char buf[512];
  while (left > 0) {
    ssize_t n = recv(fd_, buf, std::min(left, sizeof buf), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<std::size_t>(n);
  }
  peeked_.erase(0, used_);
  used_ = 0;
}

bool SocketLink::ReadFrame(double deadline) {
  if (lastHeard_ < 0) lastHeard_ = Now();
  for (;;) {
    if (frameReader_.Closed()) hungUp_ = true;
    if (hungUp_) return false;
    double now = Now();
    if (now >= lastHeard_ + kSilenceSeconds) {
      SendRaw(CloseFrame(1001, "no answer"));
      LingerAfterClose(fd_);
      hungUp_ = true;
      return false;
    }
    if (!pinged_ && now >= lastHeard_ + kPingSeconds) {
      pinged_ = true;
      SendRaw(Frame(kPing, "kvl"));
    }
    double wake = std::min(deadline, lastHeard_ + (pinged_ ? kSilenceSeconds : kPingSeconds));
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, WaitMillis(wake, now));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      hungUp_ = true;
      return false;
    }
    if (r == 0) {
      if (Now() >= deadline) return false;
      continue;
    }
    // A frame's head, then its payload: never a byte of the next frame.
    std::size_t want =
        frameLeft_ > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(frameLeft_, kMaxMessage))
                       : FrameHeadLength(head_) - head_.size();
    // Each read of the caller's is paced: a flood of pings costs no core either.
    if (!Paced(deadline)) return false;
    char buf[kMaxMessage];
    ssize_t n = recv(fd_, buf, std::min(want, sizeof buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      hungUp_ = true;
      return false;
    }
    std::string_view got(buf, static_cast<std::size_t>(n));
    lastHeard_ = Now();
    pinged_ = false;
    if (frameLeft_ > 0) {
      frameLeft_ -= got.size();
    } else {
      head_.append(got);
      if (head_.size() >= 2 && head_.size() == FrameHeadLength(head_)) {
        frameLeft_ = FramePayloadLength(head_);
        head_.clear();
      }
    }
    std::string data, toCaller;
    frameReader_.Feed(got, data, toCaller);
    if (!toCaller.empty()) SendRaw(toCaller);
    if (frameReader_.Closed()) {
      LingerAfterClose(fd_);
      hungUp_ = true;
      return false;
    }
    if (!data.empty()) {
      peeked_.append(data);
      return true;
    }
  }
}

bool SocketLink::Peek(double deadline) {
  if (hungUp_) return false;
  Consume();
  // What was taken is acknowledged now: a client's Nagle holds its next bytes (the Enter
  // after a password, which gets no echo) for that acknowledgement, delayed up to 40 ms.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  if (frames_) return ReadFrame(deadline);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, WaitMillis(deadline, Now()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      hungUp_ = true;
      return false;
    }
    if (r == 0) return false;
    char buf[512];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) {
      hungUp_ = true;
      return false;
    }
    peeked_.assign(buf, static_cast<std::size_t>(n));
    return true;
  }
}

int SocketLink::Next(double deadline) {
  for (;;) {
    if (!data_.empty()) {
      unsigned char b = static_cast<unsigned char>(data_[0]);
      data_.erase(0, 1);
      lastWasCr_ = b == '\r';
      return b;
    }
    if (used_ < peeked_.size()) {
      if (!Paced(deadline)) return kTimedOut;
      std::string reply;
      telnet_.Receive(std::string_view(peeked_).substr(used_, 1), data_, reply);
      ++used_;
      std::size_t ayt = reply.find(telnet::kAytAnswer);
      if (ayt != std::string::npos) {
        // At most one answer a second: a flood of AYTs gets no larger flood back.
        if (Now() < lastAyt_ + 1)
          reply.erase(ayt, telnet::kAytAnswer.size());
        else
          lastAyt_ = Now();
      }
      if (!reply.empty()) SendWire(reply);
      continue;
    }
    if (Now() >= deadline) return kTimedOut;
    if (!Peek(deadline)) return hungUp_ ? kHungUp : kTimedOut;
  }
}

void SocketLink::Send(std::string_view text) { SendWire(telnet_.Encode(text)); }

bool SocketLink::Pause(double seconds) {
  double until = Now() + seconds;
  while (Next(until) != kTimedOut)
    if (hungUp_) return false;
  return !hungUp_;
}

void SocketLink::Finish() {
  if (lastWasCr_ && data_.empty()) {
    // The rest of an Enter comes in the same packet as its CR, or just after.
    if (used_ == peeked_.size()) {
      if (frames_)
        TakeEnterEndFrame(Now() + 0.2);
      else
        Peek(Now() + 0.2);
    }
    if (used_ < peeked_.size() && (peeked_[used_] == '\n' || peeked_[used_] == '\0')) {
      std::string data, reply;
      telnet_.Receive(std::string_view(peeked_).substr(used_, 1), data, reply);
      ++used_;
    }
  }
  Consume();
  // What followed the Enter inside its own frame is off the socket already: dropped.
  if (frames_) peeked_.clear();
}

void SocketLink::TakeEnterEndFrame(double deadline) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, WaitMillis(deadline, Now())) <= 0) return;
  char buf[kMaxFrameHead + 1];
  ssize_t n = recv(fd_, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  if (n < 2) return;
  std::string_view seen(buf, static_cast<std::size_t>(n));
  std::size_t head = FrameHeadLength(seen);
  auto b0 = static_cast<unsigned char>(buf[0]), b1 = static_cast<unsigned char>(buf[1]);
  // A whole masked data frame of one byte, an LF or a NUL: taken, and read as that byte.
  if (b0 != 0x82 && b0 != 0x81) return;
  if (!(b1 & 0x80) || seen.size() < head + 1 || FramePayloadLength(seen) != 1) return;
  char last = static_cast<char>(buf[head] ^ buf[head - 4]);
  if (last != '\n' && last != '\0') return;
  if (recv(fd_, buf, head + 1, MSG_DONTWAIT) == static_cast<ssize_t>(head + 1)) peeked_ += last;
}

}  // namespace kvl::host
