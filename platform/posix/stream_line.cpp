#include "platform/posix/stream_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/clock.h"
#include "platform/posix/cut_write.h"
#include "platform/posix/signals.h"

namespace kvl {

namespace {

constexpr size_t kMaxBuffered = 65536;
// How often Status looks at the connection while it has room.
constexpr double kLookSeconds = 0.005;
// How long a read that found nothing stands for the stream (EmptyJustNow).
constexpr double kEmptyForSeconds = 0.0002;
// Telnet answers the peer has not taken: past this the peer takes nothing, a stalled line.
constexpr size_t kMaxReplies = 4096;
constexpr size_t kSafeWrite = 512;  // a pipe with room takes this much without blocking

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

int StreamLine::Adopt(int fd, int writeFd, bool telnet, Framing framing) {
  if (fd_ >= 0) return fail::kFileAlreadyOpen;
  fd_ = fd;
  writeFd_ = writeFd;
  readSocket_ = IsSocket(fd);
  writeSocket_ = IsSocket(writeFd);
  int flags = fcntl(writeFd, F_GETFL);
  blockingWrite_ = !writeSocket_ && (flags < 0 || !(flags & O_NONBLOCK));
  useTelnet_ = telnet;
  telnet_ = TelnetMachine{};
  lost_ = stalled_ = false;
  lastLook_ = -1;
  control_ = modem::kDtr | 2;
  replies_.clear();
  tail_.clear();
  rx_.clear();
  rxPos_ = 0;
  frames_ = framing == Framing::kWebSocket;
  frameReader_ = FrameReader{};
  lastHeard_ = MonotonicSeconds();
  pinged_ = false;
  if (useTelnet_) telnet_.Offer(replies_);
  if (frames_ && !replies_.empty()) replies_ = Frame(kBinary, replies_);
  // A screen is one send: Nagle's algorithm would only hold it back for the
  // caller's delayed acknowledgement. Put back as found at the close.
  int found = 0;
  socklen_t size = sizeof found;
  savedNoDelay_ = -1;
  if (writeSocket_ && getsockopt(writeFd, IPPROTO_TCP, TCP_NODELAY, &found, &size) == 0 &&
      found == 0) {
    int on = 1;
    if (setsockopt(writeFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) savedNoDelay_ = found;
  }
  return 0;
}

bool StreamLine::Writable() {
  pollfd p{writeFd_, POLLOUT, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) &&
         !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

void StreamLine::SendSome(std::string& bytes) {
  bytes.erase(0, SendPart(bytes.data(), bytes.size()));
}

std::size_t StreamLine::SendPart(const char* data, std::size_t total) {
  if (writeCap_ > 0) total = std::min(total, writeCap_);
  size_t done = 0;
  while (done < total && !lost_) {
    const char* at = data + done;
    size_t size = total - done;
    ssize_t n;
    if (writeSocket_) {
      // MSG_DONTWAIT, never O_NONBLOCK: the flags belong to the BBS's file description.
      n = send(writeFd_, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      if (blockingWrite_ && !Writable()) break;
      n = write(writeFd_, at, blockingWrite_ ? std::min(size, kSafeWrite) : size);
    }
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      if (HangupSignalled()) break;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      lost_ = true;  // EPIPE, ECONNRESET: the caller is gone and the bytes with him
    }
  }
  return done;
}

void StreamLine::Fill() {
  if (fd_ < 0) return;
  DropTaken(rx_, rxPos_, kMaxBuffered);
  char buf[4096];
  while (!lost_ && rx_.size() - rxPos_ < kMaxBuffered && replies_.size() < kMaxReplies) {
    ssize_t n;
    if (readSocket_) {
      n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    } else {
      // A pipe: read only what poll says is there, so its flags can stay as found.
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) emptyAt_ = MonotonicSeconds();
      if (r <= 0) break;
      if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
        break;
      }
      int avail = 0;
      if (ioctl(fd_, FIONREAD, &avail) != 0 || avail <= 0) avail = 1;
      n = read(fd_, buf, std::min(sizeof buf, static_cast<size_t>(avail)));
    }
    if (n > 0) {
      std::string_view got(buf, static_cast<size_t>(n));
      if (frames_)
        TakeFrames(got);
      else if (useTelnet_)
        telnet_.Receive(got, rx_, replies_);
      else
        rx_.append(got);
      // A socket gives all it holds: a short read leaves nothing to ask again for.
      if (readSocket_ && static_cast<size_t>(n) < sizeof buf) {
        emptyAt_ = MonotonicSeconds();
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      emptyAt_ = MonotonicSeconds();
      break;
    }
    lost_ = true;  // the end of the stream, ECONNRESET, or worse
  }
  if (frames_ && !lost_) KeepAlive();
  // Never inside a telnet pair that a write cut in two.
  if (!replies_.empty() && tail_.empty()) SendSome(replies_);
  // Nothing more is read before the answers go: wait for the room every write waits
  // for, and a peer that makes none for the limit is a stalled line.
  if (replies_.size() >= kMaxReplies && !lost_) {
    double stuck = MonotonicSeconds();
    while (!lost_ && !stalled_ && !HangupSignalled() && replies_.size() >= kMaxReplies) {
      double left = stallSeconds_ - (MonotonicSeconds() - stuck);
      if (left <= 0) {
        stalled_ = true;
        break;
      }
      AwaitRoom(std::min(left, 1.0));
      std::size_t before = replies_.size() + tail_.size();
      if (!tail_.empty()) SendSome(tail_);
      if (tail_.empty()) SendSome(replies_);
      if (replies_.size() + tail_.size() < before) stuck = MonotonicSeconds();
    }
  }
}

// A read that found the stream empty a moment ago answers for it: the door asks once
// more just before it flushes and waits, and that wait's poll takes whatever came since.
// A system call saved on every screen.
bool StreamLine::EmptyJustNow() const {
  return emptyAt_ >= 0 && MonotonicSeconds() - emptyAt_ < kEmptyForSeconds;
}

int StreamLine::Waiting() {
  // Bytes already here are enough to go on.
  if (rxPos_ == rx_.size() && !EmptyJustNow()) Fill();
  return static_cast<int>(rx_.size() - rxPos_);
}

std::size_t StreamLine::ReadSome(std::string& out, std::size_t max) {
  if (rxPos_ == rx_.size() && !EmptyJustNow()) Fill();
  std::size_t n = std::min(max, rx_.size() - rxPos_);
  out.append(rx_, rxPos_, n);
  rxPos_ += n;
  return n;
}

int StreamLine::Read() {
  if (rxPos_ == rx_.size() && !EmptyJustNow()) Fill();
  if (rxPos_ == rx_.size()) return -1;
  return static_cast<unsigned char>(rx_[rxPos_++]);
}

std::size_t StreamLine::Write(std::string_view bytes) {
  if (fd_ < 0 || lost_) return bytes.size();
  // What is owed goes first: half a telnet pair, then the answers to the peer.
  if (!tail_.empty()) SendSome(tail_);
  if (tail_.empty() && !replies_.empty()) SendSome(replies_);
  if (lost_) return bytes.size();
  if (!tail_.empty() || !replies_.empty()) return 0;
  if (frames_) {
    if (bytes.empty()) return 0;
    // The whole write is one frame: what the system does not take now is owed, and
    // goes before anything else.
    wire_.clear();
    if (useTelnet_)
      telnet_.EncodeInto(bytes, wire_);
    else
      wire_.assign(bytes);
    frame_.clear();
    AppendFrame(frame_, kBinary, wire_);
    std::size_t sent = SendPart(frame_.data(), frame_.size());
    if (!lost_ && sent < frame_.size()) tail_.assign(frame_, sent);
    return bytes.size();
  }
  if (!useTelnet_) {
    std::size_t sent = SendPart(bytes.data(), bytes.size());
    return lost_ ? bytes.size() : sent;
  }
  // One buffer from write to write: a screen's encoding allocates nothing.
  std::string& wire = wire_;
  wire.clear();
  telnet_.EncodeInto(bytes, wire);
  std::size_t sent = SendPart(wire.data(), wire.size());
  if (lost_ || sent == wire.size()) return bytes.size();
  return TakenInPart(
      wire, sent, [&](std::size_t i) { return telnet_.EncodedSize(bytes, i); }, tail_);
}

void StreamLine::AwaitRoom(double maxSeconds) {
  if (fd_ < 0 || lost_ || HangupSignalled()) return;
  pollfd p[2] = {{writeFd_, POLLOUT, 0}, {HangupWakeFd(), POLLIN, 0}};
  int r = poll(p, HangupWakeFd() >= 0 ? 2 : 1, static_cast<int>(maxSeconds * 1000) + 1);
  if (r > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = true;
}

bool StreamLine::QuietAt(double now) const {
  return fd_ >= 0 && !lost_ && !stalled_ && room_ && now - lastLook_ < kLookSeconds;
}

int StreamLine::Status() {
  if (fd_ < 0) return 0;
  // Asked for every byte the door reads: a look every few milliseconds notices a
  // hang-up and room to write just as well, at a fraction of the system calls. A line
  // without room is looked at every time: its wait must see a hang-up at once.
  double now = CoarseSeconds();
  if (!lost_ && (!room_ || now - lastLook_ >= kLookSeconds)) {
    lastLook_ = now;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      if (p.revents & POLLIN) Fill();
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
    }
    room_ = Writable();
  }
  if (lost_) return modem::kCts;  // nothing to wait for on a line that is gone
  return (room_ ? modem::kCts : 0) | modem::kDcd;
}

void StreamLine::CloseKeepingDtr() {
  if (fd_ < 0) return;
  if (frames_ && !lost_) {
    // A frame cut in two would garble what the BBS sends after the door.
    SendOwed(5);
    // Signalled to end: the host is stopping, and the caller hears so.
    if (HangupSignalled()) {
      replies_ += CloseFrame(1001, "the host is stopping");
      EndFrames();
    }
  }
  if (!lost_ && !tail_.empty()) SendSome(tail_);
  if (!lost_ && tail_.empty() && !replies_.empty()) SendSome(replies_);
  if (savedNoDelay_ >= 0)
    setsockopt(writeFd_, IPPROTO_TCP, TCP_NODELAY, &savedNoDelay_, sizeof savedNoDelay_);
  savedNoDelay_ = -1;
  tail_.clear();
  // The connection is the BBS's: no shutdown(), no close(); it carries on with it.
  control_ |= modem::kDtr;
  fd_ = writeFd_ = -1;
}

void StreamLine::TakeFrames(std::string_view got) {
  decoded_.clear();
  std::string toCaller;
  frameReader_.Feed(got, decoded_, toCaller);
  lastHeard_ = MonotonicSeconds();
  pinged_ = false;
  if (useTelnet_) {
    std::string answers;
    telnet_.Receive(decoded_, rx_, answers);
    if (!answers.empty()) AppendFrame(replies_, kBinary, answers);
  } else {
    rx_.append(decoded_);
  }
  replies_ += toCaller;
  // A close (the caller's, or ours for a fault): nothing more goes either way.
  if (frameReader_.Closed()) EndFrames();
}

void StreamLine::KeepAlive() {
  double now = MonotonicSeconds();
  if (now >= lastHeard_ + silenceSeconds_) {
    replies_ += CloseFrame(1001, "no answer");
    EndFrames();
  } else if (!pinged_ && now >= lastHeard_ + pingSeconds_) {
    pinged_ = true;
    replies_ += Frame(kPing, "kvl");
  }
}

double StreamLine::WakeAt() const {
  if (!frames_ || fd_ < 0 || lost_) return -1;
  return lastHeard_ + (pinged_ ? silenceSeconds_ : pingSeconds_);
}

void StreamLine::SendOwed(double seconds) {
  double until = MonotonicSeconds() + seconds;
  for (;;) {
    if (!tail_.empty()) SendSome(tail_);
    if (tail_.empty() && !replies_.empty()) SendSome(replies_);
    double left = until - MonotonicSeconds();
    if (lost_ || (tail_.empty() && replies_.empty()) || left <= 0) return;
    pollfd p{writeFd_, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) return;
  }
}

void StreamLine::EndFrames() {
  SendOwed(5);
  if (!lost_) LingerAfterClose(writeFd_);
  lost_ = true;
}

}  // namespace kvl
