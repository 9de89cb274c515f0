// The door's output on real lines: the scripted whole calls through a real pseudo-
// terminal and a real telnet socket, lines that take writes in part or nothing at all,
// hang-ups while output waits, and TCP_NODELAY as the BBS left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "door/output.h"
#include "platform/posix/posix_platform.h"
#include "tests/support/streams.h"

namespace kvl::test {
namespace {

int NoDelay(int fd) {
  int v = -1;
  socklen_t size = sizeof v;
  getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &size);
  return v;
}

// The simulated machine, but with the caller's output on a real line of the POSIX
// platform. Waiting for room on a full line costs simulated time, so the one-minute
// limit passes at once.
class RealLinePlatform : public SimPlatform {
 public:
  RealLinePlatform(int fd, HandleKind kind) : fd_(fd), kind_(kind) {
    PosixOptions quiet;
    quiet.console = false;
    real_ = MakePosixPlatform(quiet);
  }
  int OpenLine(const std::string& settings) override {
    openedSettings = settings;
    int code = real_->OpenHandle(fd_, kind_);
    lineOpen = code == 0;
    return code;
  }
  std::size_t LineWrite(std::string_view bytes) override {
    ++writes;
    if (kind_ == HandleKind::kTelnet) noDelayWhileOpen = NoDelay(fd_);
    return real_->LineWrite(bytes);
  }
  void LineAwaitRoom(double maxSeconds) override {
    if (whenFull) whenFull();
    real_->LineAwaitRoom(0);
    mono += maxSeconds;
  }
  int ModemStatus() override { return real_->ModemStatus(); }
  void CloseLineKeepingDtr(bool readBeforeClose) override {
    real_->CloseLineKeepingDtr(readBeforeClose);
    lineOpen = false;
  }
  std::function<void()> whenFull;
  int noDelayWhileOpen = -1;

 private:
  int fd_;
  HandleKind kind_;
  std::unique_ptr<Platform> real_;
};

// The other end of the line: a thread that reads all the door sends until told to stop.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Reader() { Stop(); }
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  void Run() {
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, 20);
      if (r <= 0) {
        if (stop_) return;
        continue;
      }
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      got_.append(buf, static_cast<size_t>(n));
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::string got_;
  std::thread thread_;
};

// Telnet's data bytes back from the wire: IAC IAC is 255, CR NUL is CR.
std::string TelnetData(const std::string& wire) {
  std::string out;
  for (size_t i = 0; i < wire.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(wire[i]);
    out += wire[i];
    if ((b == 255 || b == '\r') && i + 1 < wire.size() &&
        static_cast<unsigned char>(wire[i + 1]) == (b == 255 ? 255 : 0))
      ++i;
  }
  return out;
}

// A telnet caller on 127.0.0.1: the door's end and the caller's end.
struct TcpPair {
  int door = -1, caller = -1;
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), size);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
    caller = socket(AF_INET, SOCK_STREAM, 0);
    connect(caller, reinterpret_cast<sockaddr*>(&addr), size);
    door = accept(listener, nullptr, nullptr);
    close(listener);
  }
  ~TcpPair() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
};

struct PtyPair {
  int master = -1, slave = -1;
  PtyPair() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~PtyPair() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

TEST(LineStreamTest, WholeCallsReachThePtyAndTheSocketByteForByte) {
  for (const StreamCall& call : StreamCalls()) {
    for (bool telnet : {false, true}) {
      const std::string where = call.name + (telnet ? " on a telnet socket" : " on a pty");
      std::string want = RecordedStream(call);
      ASSERT_FALSE(want.empty()) << where;
      TcpPair tcp;
      PtyPair pty;
      int doorFd = telnet ? tcp.door : pty.slave;
      RealLinePlatform sim(doorFd,
                           telnet ? Platform::HandleKind::kTelnet : Platform::HandleKind::kSerial);
      ScriptWholeCall(sim, call);
      Reader reader(telnet ? tcp.caller : pty.master);
      int noDelayBefore = telnet ? NoDelay(tcp.door) : 0;
      EXPECT_EQ(RunWholeCall(sim, "KVL.CFG"), CallOutcome::kEnded) << where;
      std::string got = reader.Stop();
      if (telnet) {
        got = TelnetData(got);
        EXPECT_EQ(sim.noDelayWhileOpen, 1) << where;
        EXPECT_EQ(NoDelay(tcp.door), noDelayBefore) << where;
      }
      EXPECT_EQ(got.size(), want.size()) << where;
      EXPECT_TRUE(got == want) << where;
    }
  }
}

}  // namespace
}  // namespace kvl::test
