#include "platform/posix/stream_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/signals.h"

namespace kvl {

namespace {

constexpr size_t kMaxBuffered = 65536;
// Telnet answers the peer has not taken: past this the peer takes nothing, a stalled line.
constexpr size_t kMaxReplies = 4096;
constexpr double kStallSeconds = 30;  // a peer that takes nothing this long is gone
constexpr size_t kSafeWrite = 512;    // a pipe with room takes this much without blocking

double Seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

int StreamLine::Adopt(int fd, int writeFd, bool telnet) {
  if (fd_ >= 0) return fail::kFileAlreadyOpen;
  fd_ = fd;
  writeFd_ = writeFd;
  readSocket_ = IsSocket(fd);
  writeSocket_ = IsSocket(writeFd);
  int flags = fcntl(writeFd, F_GETFL);
  blockingWrite_ = !writeSocket_ && (flags < 0 || !(flags & O_NONBLOCK));
  useTelnet_ = telnet;
  telnet_ = TelnetMachine{};
  lost_ = false;
  control_ = modem::kDtr | 2;
  replies_.clear();
  rx_.clear();
  rxPos_ = 0;
  if (useTelnet_) telnet_.Offer(replies_);
  return 0;
}

bool StreamLine::Writable() {
  pollfd p{writeFd_, POLLOUT, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) &&
         !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

void StreamLine::SendSome(std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !lost_) {
    const char* at = bytes.data() + done;
    size_t size = bytes.size() - done;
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
  bytes.erase(0, done);
}

void StreamLine::Fill() {
  if (fd_ < 0) return;
  // What the readers took goes before it grows past kMaxBuffered, so the buffer
  // holds at most twice that and one read besides, and a byte costs one move at most.
  if (rxPos_ == rx_.size() || rxPos_ >= kMaxBuffered) {
    rx_.erase(0, rxPos_);
    rxPos_ = 0;
  }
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
      if (useTelnet_)
        telnet_.Receive(got, rx_, replies_);
      else
        rx_.append(got);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    lost_ = true;  // the end of the stream, ECONNRESET, or worse
  }
  if (!replies_.empty()) SendSome(replies_);
  // Nothing more is read before they go: the wait for room that every write has.
  if (replies_.size() >= kMaxReplies) Write({});
}

int StreamLine::Waiting() {
  Fill();
  return static_cast<int>(rx_.size() - rxPos_);
}

std::size_t StreamLine::ReadSome(std::string& out, std::size_t max) {
  if (rxPos_ == rx_.size()) Fill();
  std::size_t n = std::min(max, rx_.size() - rxPos_);
  out.append(rx_, rxPos_, n);
  rxPos_ += n;
  return n;
}

int StreamLine::Read() {
  if (rxPos_ == rx_.size()) Fill();
  if (rxPos_ == rx_.size()) return -1;
  return static_cast<unsigned char>(rx_[rxPos_++]);
}

void StreamLine::Write(std::string_view bytes) {
  if (fd_ < 0 || lost_) return;
  std::string out = std::move(replies_);
  replies_.clear();
  if (useTelnet_)
    out += telnet_.Encode(bytes);
  else
    out += bytes;
  double lastProgress = Seconds();
  while (!out.empty() && !lost_) {
    size_t before = out.size();
    SendSome(out);
    if (out.size() < before) {
      lastProgress = Seconds();
      continue;
    }
    if (out.empty() || lost_ || HangupSignalled()) return;
    double left = kStallSeconds - (Seconds() - lastProgress);
    if (left <= 0) {
      lost_ = true;
      return;
    }
    pollfd p{writeFd_, POLLOUT, 0};
    int r = poll(&p, 1, left > 1 ? 1000 : static_cast<int>(left * 1000) + 1);
    if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = true;
  }
}

int StreamLine::Status() {
  if (fd_ < 0) return 0;
  if (!lost_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      if (p.revents & POLLIN) Fill();
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lost_ = true;
    }
  }
  if (lost_) return modem::kCts;  // nothing to wait for on a line that is gone
  return (Writable() ? modem::kCts : 0) | modem::kDcd;
}

void StreamLine::CloseKeepingDtr() {
  if (fd_ < 0) return;
  if (!lost_ && !replies_.empty()) SendSome(replies_);
  // The connection is the BBS's: no shutdown(), no close(); it carries on with it.
  control_ |= modem::kDtr;
  fd_ = writeFd_ = -1;
}

}  // namespace kvl
