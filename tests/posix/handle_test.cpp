// The caller's line on a descriptor the BBS left open (DOOR32.SYS), and on the
// door's own standard input and output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "platform/posix/serial.h"
#include "tests/posix/temp_dir.h"

namespace kvl {
namespace {

using namespace std::string_literals;
using Kind = Platform::HandleKind;
using testing::InDir;
using testing::TempDir;

std::unique_ptr<PosixPlatform> Quiet() {
  PosixOptions options;
  options.console = false;
  return MakePosixPlatform(options);
}

bool FdOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Up to `count` bytes from `fd`, waiting a few seconds at most.
std::string Receive(int fd, size_t count) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the door reads of the line until `count` bytes came or a few seconds pass.
std::string DoorReads(Platform& p, size_t count) {
  std::string got;
  for (int i = 0; i < 50 && got.size() < count; ++i) {
    if (p.LineWaiting() == 0) p.Wait(0.1);
    for (int b; got.size() < count && (b = p.LineRead()) >= 0;) got += static_cast<char>(b);
  }
  return got;
}

// A TCP connection on 127.0.0.1, as a BBS accepts a telnet caller.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), size), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    peer_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(peer_, reinterpret_cast<sockaddr*>(&addr), size), 0);
    door_ = accept(listener, nullptr, nullptr);
    ASSERT_GE(door_, 0);
    close(listener);
    flags_ = fcntl(door_, F_GETFL);
    p_ = Quiet();
  }
  void TearDown() override {
    p_.reset();
    if (door_ >= 0) close(door_);
    if (peer_ >= 0) close(peer_);
  }
  void ResetByPeer() {
    linger l{1, 0};
    setsockopt(peer_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(peer_);
    peer_ = -1;
  }

  int door_ = -1, peer_ = -1, flags_ = 0;
  std::unique_ptr<PosixPlatform> p_;
};

TEST(OpenHandleTest, ANumberThatIsNoSuchLineIsBadFileNumber) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  int stream[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, stream), 0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  TempDir dir;
  dir.Write("file", "x");
  int file = open((dir / "file").c_str(), O_RDONLY);
  int closed = dup(pipeFds[0]);
  close(closed);
  struct Case {
    const char* what;
    int fd;
    Kind kind;
  } cases[] = {
      {"negative", -1, Kind::kTelnet},
      {"closed", closed, Kind::kTelnet},
      {"closed", closed, Kind::kSerial},
      {"pipe", pipeFds[0], Kind::kTelnet},
      {"pipe", pipeFds[0], Kind::kSerial},
      {"file", file, Kind::kTelnet},
      {"file", file, Kind::kSerial},
      {"datagram socket", udp, Kind::kTelnet},
      {"socket", stream[0], Kind::kSerial},
      {"tty", slave, Kind::kTelnet},
      {"beyond any descriptor", 1 << 20, Kind::kSerial},
  };
  auto p = Quiet();
  for (const Case& c : cases) {
    EXPECT_EQ(p->OpenHandle(c.fd, c.kind), fail::kBadFileNameOrNumber) << c.what;
    EXPECT_FALSE(p->LineOpen()) << c.what;
  }
  EXPECT_EQ(p->OpenHandle(stream[0], Kind::kTelnet), 0);  // a local stream socket is a line
  EXPECT_EQ(p->OpenHandle(stream[1], Kind::kTelnet), fail::kFileAlreadyOpen);
  p.reset();
  for (int fd : {pipeFds[0], pipeFds[1], udp, stream[0], stream[1], master, slave, file}) {
    EXPECT_TRUE(FdOpen(fd));
    close(fd);
  }
}

TEST_F(SocketTest, TelnetBothWaysWithOptionsMidStream) {
  ASSERT_EQ(p_->OpenHandle(door_, Kind::kTelnet), 0);
  EXPECT_EQ(p_->ModemStatus(), modem::kCts | modem::kDcd);
  p_->LineWrite(
      "a\xff\r\n"
      "TIME\r"s);
  // The door's offers of ECHO and SGA go first.
  EXPECT_EQ(Receive(peer_, 17),
            "\xff\xfb\x01\xff\xfb\x03"
            "a\xff\xff\r\nTIME\r\x00"s);

  Send(peer_,
       "1\xff\xfd\x01"
       "2\r\n\xff\xfb\x1f\xff\xfa\x1f\x00\x50"s);
  Send(peer_,
       "\x00\x18\xff\xf0"
       "3\r\x00"
       "4\xff\xff"s);
  EXPECT_EQ(DoorReads(*p_, 7), "12\r3\r4\xff");
  // DO ECHO answers the offer: nothing more; DONT NAWS, before or with the door's next bytes.
  EXPECT_EQ(Receive(peer_, 3), "\xff\xfe\x1f");
  EXPECT_EQ(fcntl(door_, F_GETFL), flags_);  // never O_NONBLOCK on the BBS's socket
}

TEST_F(SocketTest, CloseLeavesTheConnectionToTheBbs) {
  ASSERT_EQ(p_->OpenHandle(door_, Kind::kTelnet), 0);
  p_->SetModemControl(0);
  p_->CloseLineKeepingDtr(true);
  EXPECT_FALSE(p_->LineOpen());
  EXPECT_TRUE(p_->ModemControl() & modem::kDtr);
  p_.reset();
  // The BBS talks on with its caller over the same descriptor.
  ASSERT_TRUE(FdOpen(door_));
  EXPECT_EQ(fcntl(door_, F_GETFL), flags_);
  Send(peer_, "still here");
  EXPECT_EQ(Receive(door_, 10), "still here");
  Send(door_, "welcome back");
  EXPECT_EQ(Receive(peer_, 18), "\xff\xfb\x01\xff\xfb\x03welcome back");
}

TEST_F(SocketTest, PeerClosingOrResettingIsALostCarrier) {
  for (bool reset : {false, true}) {
    if (reset) {
      TearDown();
      SetUp();
    }
    ASSERT_EQ(p_->OpenHandle(door_, Kind::kTelnet), 0);
    Send(peer_, "bye");
    ASSERT_EQ(DoorReads(*p_, 1), "b");
    if (reset)
      ResetByPeer();
    else
      shutdown(peer_, SHUT_WR);  // the peer closes its side: end of file
    for (int i = 0; i < 50 && (p_->ModemStatus() & modem::kDcd); ++i) p_->Wait(0.1);
    EXPECT_EQ(p_->ModemStatus(), modem::kCts) << "reset: " << reset;  // lost, nothing to wait for
    p_->LineWrite(std::string(100000, 'x'));  // lost bytes, no SIGPIPE, no wait
    if (!reset) {
      EXPECT_EQ(DoorReads(*p_, 2), "ye");  // what came before the close stays
    }
  }
}

// The output loops skip their checks while the platform is quiet: only right after the
// looks an operation makes, and never for long after the peer hangs up.
TEST_F(SocketTest, OutputIsQuietOnlyBetweenLooksAtALiveLine) {
  ASSERT_EQ(p_->OpenHandle(door_, Kind::kTelnet), 0);
  EXPECT_FALSE(p_->OutputQuiet(p_->Monotonic()));  // nothing looked at yet
  bool quiet = false;
  for (int i = 0; i < 20 && !quiet; ++i) {
    p_->ReadKey();
    p_->ModemStatus();
    quiet = p_->OutputQuiet(p_->Monotonic());
  }
  EXPECT_TRUE(quiet) << "the checks never find the line quiet";
  shutdown(peer_, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  // The keyboard is looked at meanwhile, as the loops do: only the line can end it.
  do {
    p_->ReadKey();
  } while (p_->OutputQuiet(p_->Monotonic()) && std::chrono::steady_clock::now() < deadline);
  EXPECT_FALSE(p_->OutputQuiet(p_->Monotonic())) << "quiet past the look interval";
  EXPECT_FALSE(p_->ModemStatus() & modem::kDcd);  // the carrier check sees the hang-up
  EXPECT_FALSE(p_->OutputQuiet(p_->Monotonic()));
}

TEST_F(SocketTest, ClearToSendIsRoomInTheSocket) {
  int small = 4096;
  setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(p_->OpenHandle(door_, Kind::kTelnet), 0);
  std::string block(4096, 'x');
  while (send(door_, block.data(), block.size(), MSG_DONTWAIT) > 0) {
  }
  EXPECT_EQ(p_->ModemStatus(), modem::kDcd);  // connected, but no room
  std::string drained;
  char buf[65536];
  for (int i = 0; i < 3000 && !(p_->ModemStatus() & modem::kCts); ++i) {
    ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(p_->ModemStatus(), modem::kCts | modem::kDcd);
}

// Writes the line takes in part, cut at every byte inside a glyph of a utf8 caller and
// inside each telnet pair (IAC IAC, CR NUL): the door's bytes taken count the cut unit
// whole, its rest goes before anything else, and the caller gets what one whole write
// gives, nothing lost, doubled or reordered.
std::string WireOf(std::string_view text, CallerMode mode, std::size_t cap,
                   std::size_t* firstTaken) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return "socketpair failed";
  PosixOptions options;
  options.console = false;
  options.writeCap = cap;
  std::string wire;
  {
    auto p = MakePosixPlatform(options);
    if (p->OpenHandle(fds[0], Kind::kTelnet) != 0) return "no line";
    p->StartCallerMode(mode, true);
    std::string_view rest = text;
    for (int writes = 0; !rest.empty(); ++writes) {
      if (writes > 1000) return "the line never took the bytes";
      std::size_t taken = p->LineWrite(rest);
      if (taken > 0 && rest.size() == text.size() && firstTaken) *firstTaken = taken;
      rest.remove_prefix(taken);
    }
    // One byte more: it goes only after what is owed.
    for (int writes = 0; p->LineWrite("z") == 0; ++writes)
      if (writes > 1000) return "the line never took one byte more";
  }
  shutdown(fds[0], SHUT_WR);
  char buf[4096];
  for (ssize_t n; (n = recv(fds[1], buf, sizeof buf, 0)) > 0;) wire.append(buf, n);
  close(fds[0]);
  close(fds[1]);
  return wire;
}

// A telnet peer that keeps changing options and takes none of the answers: once the
// answers owed pass what a line holds and none is taken for the stall limit, the line is
// stalled (the door then ends the call as on a modem holding clear-to-send low).
TEST(StallTest, APeerThatTakesNoAnswersStallsTheLine) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  PosixOptions options;
  options.console = false;
  options.stallSeconds = 0.2;
  auto p = MakePosixPlatform(options);
  ASSERT_EQ(p->OpenHandle(fds[0], Kind::kTelnet), 0);
  std::string toggles;
  for (int i = 0; i < 512; ++i) toggles += "\xff\xfe\x01\xff\xfd\x01";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t sent = 0;
  while (!p->LineStalled() && std::chrono::steady_clock::now() < end) {
    ssize_t n = send(fds[1], toggles.data(), toggles.size(), MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    p->LineWaiting();
  }
  EXPECT_TRUE(p->LineStalled()) << sent << " bytes of option changes";
  EXPECT_GT(sent, 4096u * 3);  // more answers owed than the line holds
  p.reset();
  close(fds[0]);
  close(fds[1]);
}

TEST(CutWriteTest, EveryCutInsideAGlyphOrATelnetPairKeepsEveryByte) {
  const struct Case {
    const char* what;
    CallerMode mode;
    std::string unit, wire;  // the door's byte and what one whole write makes of it
  } cases[] = {
      {"IAC doubled", CallerMode::kCp437, "\xff", "\xff\xff"},
      {"a lone CR padded", CallerMode::kCp437, "\r", "\r\0"s},
      {"a two-byte glyph", CallerMode::kUtf8, "\x80", "\xc3\x87"},
      {"a three-byte glyph", CallerMode::kUtf8, "\xb3", "\xe2\x94\x82"},
      {"a lone CR of a utf8 caller", CallerMode::kUtf8, "\r", "\r\0"s},
  };
  for (const Case& c : cases) {
    const std::string text = "ab" + c.unit + "cd";
    const std::string whole = WireOf(text, c.mode, 0, nullptr);
    ASSERT_TRUE(whole.ends_with("ab" + c.wire + "cdz")) << c.what;
    for (std::size_t cut = 1; cut < c.wire.size(); ++cut) {
      std::size_t firstTaken = 0;
      const std::string wire = WireOf(text, c.mode, 2 + cut, &firstTaken);
      EXPECT_EQ(firstTaken, 3u) << c.what << ", cut after " << cut;
      EXPECT_TRUE(wire == whole) << c.what << ", cut after " << cut << ": "
                                 << ::testing::PrintToString(wire);
    }
  }
}

TEST(SerialHandleTest, TtyTheBbsLeftOpenIsRawUntilTheCloseAndStaysOpen) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  before.c_lflag |= ICANON | ECHO;
  before.c_cflag |= HUPCL;  // the BBS's own choice; the door never closes this line
  cfsetspeed(&before, B19200);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
  tcgetattr(slave, &before);
  ASSERT_TRUE(before.c_cflag & HUPCL);
  int flags = fcntl(slave, F_GETFL);
  {
    auto p = Quiet();
    ASSERT_EQ(p->OpenHandle(slave, Kind::kSerial), 0);
    termios t{};
    tcgetattr(slave, &t);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(cfgetospeed(&t), B19200);  // the BBS's rate stays
    EXPECT_EQ(p->ModemStatus(), modem::kCts | modem::kDcd);
    p->LineWrite("\xff\r");  // a serial line is no telnet: bytes as they are
    EXPECT_EQ(Receive(master, 2), "\xff\r");
    Send(master, "\xff\r\n");
    EXPECT_EQ(DoorReads(*p, 3), "\xff\r\n");
    p->CloseLineKeepingDtr(false);
    EXPECT_TRUE(p->ModemControl() & modem::kDtr);
  }
  ASSERT_TRUE(FdOpen(slave));
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(fcntl(slave, F_GETFL), flags);
  close(slave);
  close(master);
}

// The door's side of a stdio call in a child whose stdin and stdout are the
// caller's terminal; it reports what it saw on `report`.
[[noreturn]] void RunStdioDoor(const std::string& dir, int report) {
  setenv("TERM", "xterm-256color", 1);
  std::string out;
  if (chdir(dir.c_str()) != 0) _exit(2);
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  before.c_cflag |= HUPCL;  // the BBS's choice, to be kept whole
  tcsetattr(STDIN_FILENO, TCSANOW, &before);
  tcgetattr(STDIN_FILENO, &before);
  {
    auto p = MakePosixPlatform();  // a console is wanted, but that terminal is the caller's
    out += PortIsStdio("COM1") ? "stdio " : "not-stdio ";
    out += PortIsStdio("COM2") ? "stdio " : "not-stdio ";
    out += PortIsStdio("COM3") ? "stdio " : "not-stdio ";
    out += "open=" + std::to_string(p->OpenLine("COM1:2400,N,8,1,CS,DS,CD")) + " ";
    termios raw{};
    tcgetattr(STDIN_FILENO, &raw);
    out += (raw.c_lflag & (ICANON | ECHO | ISIG)) == 0 ? "raw " : "cooked ";
    p->Screen().Print("SYSOP SCREEN");
    p->Present();
    p->LineWrite("hello\r\n");
    std::string got;
    for (int i = 0; i < 100 && got.size() < 5; ++i) {
      p->Wait(0.1);
      for (int b; (b = p->LineRead()) >= 0;) got += static_cast<char>(b);
      if (p->ReadKey()) out += "key! ";
    }
    out += "line=" + got + " ";
  }
  termios after{};
  tcgetattr(STDIN_FILENO, &after);
  out += after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                 after.c_cflag == before.c_cflag && (after.c_cflag & HUPCL)
             ? "restored"
             : "not";
  ssize_t n = write(report, out.data(), out.size());
  _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
}

TEST(StdioLineTest, ACom1LinkToStdinMakesTheTerminalTheCallersAlone) {
  TempDir dir;
  int other = -1, otherSlave = -1;
  ASSERT_EQ(openpty(&other, &otherSlave, nullptr, nullptr, nullptr), 0);
  std::filesystem::create_symlink("/dev/stdin", dir / "COM1");
  std::filesystem::create_symlink(ttyname(otherSlave), dir / "COM3");
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  winsize size{25, 80, 0, 0};
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // A link to the terminal itself is the same line as /dev/stdin.
    std::filesystem::create_symlink(ttyname(STDIN_FILENO), dir / "COM2");
    RunStdioDoor(dir.path(), report[1]);
  }
  close(report[1]);
  EXPECT_EQ(Receive(master, 7), "hello\r\n");  // and no screen drawn, nothing before it
  Send(master, "\x1b[21~");                    // F10 on the sysop's keyboard is text here
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Receive(master, 1000), "");  // not even when the door ends
  std::string seen = Receive(report[0], 1000);
  EXPECT_EQ(seen, "stdio stdio not-stdio open=0 raw line=\x1b[21~ restored");
  close(report[0]);
  close(master);
  close(other);
  close(otherSlave);
}

// A socket on standard input carries bytes as they are: no telnet, no console.
TEST(StdioLineTest, ASocketOnStdinIsAPlainByteLine) {
  TempDir dir;
  std::filesystem::create_symlink("/dev/stdin", dir / "COM1");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(sv[1], STDIN_FILENO);
    dup2(sv[1], STDOUT_FILENO);
    close(sv[0]);
    close(sv[1]);
    if (chdir(dir.path().c_str()) != 0) _exit(2);
    auto p = MakePosixPlatform();
    if (p->OpenLine("COM1:2400,N,8,1,CS,DS,CD") != 0) _exit(3);
    p->LineWrite("\xff\r");
    std::string got = DoorReads(*p, 3);
    p->LineWrite(got);
    while (p->ModemStatus() & modem::kDcd) p->Wait(0.1);  // until the caller hangs up
    _exit(0);
  }
  close(sv[1]);
  EXPECT_EQ(Receive(sv[0], 2), "\xff\r");
  Send(sv[0], "\xff\xfd\x01");
  EXPECT_EQ(Receive(sv[0], 3), "\xff\xfd\x01");
  close(sv[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kvl
