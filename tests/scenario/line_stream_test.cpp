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

#include <memory>
#include <thread>

#include "door/output.h"
#include "platform/posix/posix_platform.h"
#include "tests/support/streams.h"

namespace kvl::test {
namespace {

bool Has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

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
  // The door waits for room, or for clear-to-send (room, on a socket).
  void LineAwaitRoom(double maxSeconds) override {
    if (whenHeld) whenHeld();
    if (!simulatedWaits) return real_->LineAwaitRoom(maxSeconds);
    real_->LineAwaitRoom(0);
    mono += maxSeconds;
  }
  void Sleep(double seconds) override {
    if (whenHeld) whenHeld();
    if (simulatedWaits) return SimPlatform::Sleep(seconds);
    real_->Sleep(seconds);
  }
  int ModemStatus() override { return real_->ModemStatus(); }
  void CloseLineKeepingDtr(bool readBeforeClose) override {
    real_->CloseLineKeepingDtr(readBeforeClose);
    lineOpen = false;
  }
  std::function<void()> whenHeld;
  bool simulatedWaits = false;  // waits on the line cost simulated time, not real time
  int noDelayWhileOpen = -1;

 private:
  int fd_;
  HandleKind kind_;
  std::unique_ptr<Platform> real_;
};

// The other end of the line: a thread that reads all the door sends, up to the end of
// the stream (the test closes the door's end once the call is over).
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Reader() {
    if (thread_.joinable()) thread_.join();
  }
  std::string All() {
    thread_.join();
    return got_;
  }

 private:
  void Run() {
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return;  // a guard: the end never came
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      got_.append(buf, static_cast<size_t>(n));
    }
  }
  int fd_;
  std::string got_;
  std::thread thread_;
};

// Telnet's data bytes back from the wire: IAC IAC is 255, CR NUL is CR.
std::string TelnetData(const std::string& wire) {
  std::string out;
  for (size_t i = 0; i < wire.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(wire[i]);
    // The door's own offers (WILL ECHO, WILL SUPPRESS-GO-AHEAD) carry no data.
    if (b == 255 && i + 2 < wire.size() && static_cast<unsigned char>(wire[i + 1]) >= 251 &&
        static_cast<unsigned char>(wire[i + 1]) <= 254) {
      i += 2;
      continue;
    }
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

void SmallBuffers(const TcpPair& tcp) {
  int small = 2048;
  setsockopt(tcp.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(tcp.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

TEST(LineStreamTest, WholeCallsReachThePtyAndTheSocketByteForByte) {
  enum Line { kPty, kSocket, kSmallSocket };
  for (const StreamCall& call : StreamCalls()) {
    for (Line line : {kPty, kSocket, kSmallSocket}) {
      bool telnet = line != kPty;
      const std::string where =
          call.name + (line == kPty      ? " on a pty"
                       : line == kSocket ? " on a telnet socket"
                                         : " on a socket that takes writes in part");
      std::string want = RecordedStream(call);
      ASSERT_FALSE(want.empty()) << where;
      TcpPair tcp;
      PtyPair pty;
      if (line == kSmallSocket) SmallBuffers(tcp);
      int doorFd = telnet ? tcp.door : pty.slave;
      RealLinePlatform sim(doorFd,
                           telnet ? Platform::HandleKind::kTelnet : Platform::HandleKind::kSerial);
      ScriptWholeCall(sim, call);
      Reader reader(telnet ? tcp.caller : pty.master);
      int noDelayBefore = telnet ? NoDelay(tcp.door) : 0;
      EXPECT_EQ(RunWholeCall(sim, "KVL.CFG"), CallOutcome::kEnded) << where;
      if (telnet) {
        shutdown(tcp.door, SHUT_WR);
      } else {
        close(pty.slave);
        pty.slave = -1;
      }
      std::string got = reader.All();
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

// A caller who takes nothing: a minute with the line full ends the call through the
// error handler with code 24 at 310, on a tty as on a socket; a caller who hangs up
// while the door waits for room is a lost carrier. TCP_NODELAY is back as found
// after both exits.
TEST(LineStreamTest, ACallerWhoTakesNothingTimesOutOneWhoHangsUpIsLost) {
  for (bool telnet : {false, true}) {
    for (bool hangUp : {false, true}) {
      const std::string where = std::string(telnet ? "socket" : "pty") +
                                (hangUp ? ", caller hangs up" : ", caller reads nothing");
      TcpPair tcp;
      PtyPair pty;
      int& callerFd = telnet ? tcp.caller : pty.master;
      int doorFd = telnet ? tcp.door : pty.slave;
      int found = hangUp ? 1 : 0;  // the BBS's own setting, whichever it is
      if (telnet) {
        SmallBuffers(tcp);
        setsockopt(tcp.door, IPPROTO_TCP, TCP_NODELAY, &found, sizeof found);
      }
      RealLinePlatform sim(doorFd,
                           telnet ? Platform::HandleKind::kTelnet : Platform::HandleKind::kSerial);
      sim.SetClock(10, 0, 0);
      sim.simulatedWaits = true;
      InstallRemote(sim);
      int full = 0;
      sim.whenHeld = [&] {
        if (++full == 3 && hangUp) {
          close(callerFd);
          callerFd = -1;
          // The door's end learns of the hang-up from the kernel: wait until it can,
          // since the simulated waits take no real time.
          pollfd p{doorFd, POLLIN, 0};
          for (int tries = 0; tries < 500 && !(p.revents & (POLLHUP | POLLERR)); ++tries)
            poll(&p, 1, 10);
        }
      };
      CallOutcome outcome = RunCall(
          sim, "KVL.CFG",
          [&](Door& d) {
            d.out.NonStop = true;
            for (int i = 0; i < 20000; ++i) SendText(d, std::string(70, 'x'));
            FlushToCaller(d);
            ADD_FAILURE() << where << ": the call went on";
          },
          Ending::kMayExit);
      EXPECT_GE(full, 3) << where << ": the line never filled";
      if (hangUp) {
        EXPECT_EQ(outcome, CallOutcome::kEnded) << where;
        EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u) << where;
        EXPECT_TRUE(Has(LocalRows(sim, 5, 5), "Carrier Dropped")) << where;
        EXPECT_LT(sim.mono, 60) << where;
      } else {
        EXPECT_EQ(outcome, CallOutcome::kFailed) << where;
        EXPECT_TRUE(Has(sim.files["DPERR.LOG"], "Korvalo ERROR 24 at line 310 ")) << where;
        EXPECT_GE(sim.mono, 60) << where;
      }
      if (telnet) {
        EXPECT_EQ(NoDelay(tcp.door), found) << where;
      }
    }
  }
}

}  // namespace
}  // namespace kvl::test
