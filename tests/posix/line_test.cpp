#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "platform/posix/serial.h"
#include "tests/posix/temp_dir.h"

namespace kvl {
namespace {

using testing::InDir;
using testing::TempDir;

// The caller's side of a pseudo-terminal whose slave is the door's COM1.
class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slaveName_ = ptsname(master_);
    std::filesystem::create_symlink(slaveName_, dir_ / "COM1");
    // Held open so the slave's settings stay observable after the door closes it.
    slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    PosixOptions options;
    options.console = false;
    p_ = MakePosixPlatform(options);
  }
  void TearDown() override {
    p_.reset();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  termios SlaveSettings() {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  // What the caller receives, waiting up to a few seconds for `count` bytes.
  std::string Receive(size_t count) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Until `count` bytes are waiting on the door's side, or a few seconds pass.
  int AwaitWaiting(int count) {
    for (int i = 0; i < 50 && p_->LineWaiting() < count; ++i) p_->Wait(0.1);
    return p_->LineWaiting();
  }

  void HangUp() {
    close(master_);
    master_ = -1;
  }

  static std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
  }

  TempDir dir_;
  InDir in_{dir_.path()};
  int master_ = -1, slave_ = -1;
  std::string slaveName_;
  std::unique_ptr<PosixPlatform> p_;
};

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST_F(LineTest, PseudoTerminalHasCarrierAndClearToSend) {
  ASSERT_EQ(p_->OpenLine("COM1:2400,N,8,1,CS,DS,CD"), 0);
  EXPECT_TRUE(p_->LineOpen());
  EXPECT_EQ(p_->ModemStatus(), modem::kCts | modem::kDcd);
  EXPECT_TRUE(p_->ModemControl() & modem::kDtr);
  p_->SetModemControl(0);
  EXPECT_EQ(p_->ModemControl(), 0);
}

TEST_F(LineTest, EveryByteValuePassesBothWays) {
  ASSERT_EQ(p_->OpenLine("com1:19200,N,8,1,CS,DS,CD"), 0);
  p_->LineWrite(AllBytes());
  EXPECT_EQ(Receive(256), AllBytes());

  Send(AllBytes());
  ASSERT_EQ(AwaitWaiting(256), 256);
  std::string got, keys = AllBytes();
  for (int b; (b = p_->LineRead()) >= 0;) got += static_cast<char>(b);
  keys[127] = '\b';  // the Backspace of today's terminals erases as 8 does
  EXPECT_EQ(got, keys);
  EXPECT_EQ(p_->LineWaiting(), 0);
}

TEST_F(LineTest, ALongStreamComesThroughWholeAndInOrder) {
  // Carrier checks and waiting counts between reads take in more while bytes are unread.
  ASSERT_EQ(p_->OpenLine("COM1:38400,N,8,1"), 0);
  constexpr size_t kTotal = 3 << 20;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::thread writer([this, deadline] {
    std::string block(65536, '\0');
    for (size_t sent = 0; sent < kTotal; sent += block.size()) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((sent + i) % 251);
      for (size_t done = 0; done < block.size();) {
        pollfd out{master_, POLLOUT, 0};
        if (std::chrono::steady_clock::now() > deadline) return;
        if (poll(&out, 1, 100) <= 0) continue;
        ssize_t n = write(master_, block.data() + done, block.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    }
  });
  size_t got = 0, wrong = 0;
  while (got < kTotal && std::chrono::steady_clock::now() < deadline) {
    p_->ModemStatus();
    if (p_->LineWaiting() == 0) {
      p_->Wait(0.1);
      continue;
    }
    int b = p_->LineRead();
    if (b < 0) continue;
    if (static_cast<size_t>(b) != (got % 251 == 127 ? 8 : got % 251)) ++wrong;
    ++got;
  }
  writer.join();
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(wrong, 0u);
}

TEST_F(LineTest, HangUpIsALostCarrierNeverAFailure) {
  ASSERT_EQ(p_->OpenLine("COM1:2400,N,8,1,CS,DS,CD"), 0);
  Send("bye");
  ASSERT_EQ(AwaitWaiting(3), 3);
  HangUp();
  EXPECT_EQ(p_->ModemStatus() & modem::kDcd, 0);
  EXPECT_EQ(p_->ModemStatus() & modem::kCts, modem::kCts);  // nothing to wait for on a dead line
  p_->LineWrite(std::string(100000, 'x'));
  EXPECT_EQ(p_->LineRead(), 'b');  // what came before the hang-up is still there
  EXPECT_EQ(p_->LineWaiting(), 2);
  EXPECT_EQ(p_->ModemStatus() & modem::kDcd, 0);
}

TEST_F(LineTest, HangUpSeenByAWriteAlone) {
  ASSERT_EQ(p_->OpenLine("COM1:2400,N,8,1,CS,DS,CD"), 0);
  HangUp();
  p_->LineWrite("hello");
  EXPECT_EQ(p_->ModemStatus() & modem::kDcd, 0);
}

TEST(LineSettingsTest, SettingsTextGivesRateAndFraming) {
  struct Case {
    const char* settings;
    int code;
    speed_t speed;  // B0: left as it was
    tcflag_t size;
    tcflag_t parity;
    tcflag_t stop;
  };
  const Case cases[] = {
      {"COM1:2400,N,8,1,CS,DS,CD", 0, B2400, CS8, 0, 0},
      {"COM2:19200,E,7,1,CS,DS,CD", 0, B19200, CS7, PARENB, 0},
      {"com1:9600,o,8,2", 0, B9600, CS8, PARENB | PARODD, CSTOPB},
      {"COM1:,N,8,1,CS,DS,CD", 0, B0, CS8, 0, 0},
      {"COM1:300", 0, B300, CS8, 0, 0},
      {"COM1:", 0, B0, CS8, 0, 0},
      {"COM1:115200,N,8,1", 0, B115200, CS8, 0, 0},
      {"COM1:12345,N,8,1,CS,DS,CD", fail::kIllegalCall, B0, 0, 0, 0},
      {"COM1:24OO,N,8,1,CS,DS,CD", fail::kIllegalCall, B0, 0, 0, 0},
      {"COM1:2400,X,8,1,CS,DS,CD", fail::kIllegalCall, B0, 0, 0, 0},
      {"COM1:2400,N,9,1,CS,DS,CD", fail::kIllegalCall, B0, 0, 0, 0},
      {"COM1:2400,N,8,3,CS,DS,CD", fail::kIllegalCall, B0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    LineSettings s;
    ASSERT_TRUE(ParseLineSettings(c.settings, s)) << c.settings;
    termios t{};
    cfsetspeed(&t, B4800);
    t.c_cflag |= HUPCL | CRTSCTS | CSTOPB | PARENB | CS7;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON | IXOFF;
    t.c_oflag |= OPOST;
    ASSERT_EQ(MakeLineTermios(s, t), c.code) << c.settings;
    if (c.code != 0) continue;
    EXPECT_EQ(cfgetospeed(&t), c.speed == B0 ? B4800 : c.speed) << c.settings;
    EXPECT_EQ(cfgetispeed(&t), c.speed == B0 ? B4800 : c.speed) << c.settings;
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.settings;
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity) << c.settings;
    EXPECT_EQ(t.c_cflag & CSTOPB, c.stop) << c.settings;
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | HUPCL | CRTSCTS), tcflag_t{CLOCAL | CREAD})
        << c.settings;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.settings;
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u) << c.settings;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.settings;
  }
}

TEST_F(LineTest, OpenSetsTheLineRawAtTheRate) {
  termios preset = SlaveSettings();
  cfsetspeed(&preset, B9600);
  preset.c_lflag |= ICANON | ECHO;
  for (auto [settings, speed] :
       {std::pair{"COM1:2400,N,8,1,CS,DS,CD", B2400}, std::pair{"COM1:,N,8,1,CS,DS,CD", B9600}}) {
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &preset), 0);
    ASSERT_EQ(p_->OpenLine(settings), 0) << settings;
    termios t = SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), speed) << settings;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << settings;
    p_->CloseLineKeepingDtr(false);
  }
  EXPECT_EQ(p_->OpenLine("COM1:12345,N,8,1,CS,DS,CD"), fail::kIllegalCall);
  EXPECT_FALSE(p_->LineOpen());
}

TEST_F(LineTest, PortsThatAreNotThereAreUnavailable) {
  std::filesystem::create_symlink(dir_ / "nothing", dir_ / "com3");
  dir_.Write("COM4", "a plain file is no serial port");
  for (const char* settings : {"COM3:2400,N,8,1", "COM4:2400,N,8,1", "LPT1:2400,N,8,1"})
    EXPECT_EQ(p_->OpenLine(settings), fail::kDeviceUnavailable) << settings;
}

TEST_F(LineTest, CloseKeepsDtrAndPutsTheSettingsBack) {
  termios before = SlaveSettings();
  cfsetspeed(&before, B1200);
  before.c_lflag |= ICANON | ECHO;
  before.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);
  before = SlaveSettings();
  for (bool readBeforeClose : {false, true}) {
    ASSERT_EQ(p_->OpenLine("COM1:2400,N,8,1,CS,DS,CD"), 0);
    p_->SetModemControl(0);
    p_->CloseLineKeepingDtr(readBeforeClose);
    EXPECT_FALSE(p_->LineOpen());
    EXPECT_TRUE(p_->ModemControl() & modem::kDtr);
    termios after = SlaveSettings();
    EXPECT_EQ(after.c_cflag, before.c_cflag & ~HUPCL);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(cfgetospeed(&after), B1200);
    before.c_cflag &= ~HUPCL;
  }
}

TEST_F(LineTest, SettingsComeBackWhenThePlatformGoes) {
  termios before = SlaveSettings();
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);
  ASSERT_EQ(p_->OpenLine("COM1:2400,N,8,1,CS,DS,CD"), 0);
  p_.reset();
  EXPECT_EQ(SlaveSettings().c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO});
}

TEST_F(LineTest, IdleWaitCostsNoCpuLiveOrLost) {
  ASSERT_EQ(p_->OpenLine("COM1:2400,N,8,1,CS,DS,CD"), 0);
  for (bool hangUp : {false, true}) {
    if (hangUp) HangUp();
    p_->ModemStatus();
    double cpu = CpuSeconds();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) p_->Wait(0.1);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(wall, 0.25) << "hung up: " << hangUp;  // it did wait
    EXPECT_LT(CpuSeconds() - cpu, wall / 10) << "hung up: " << hangUp;
  }
}

// A wait for clear-to-send pauses on a timer: a byte already waiting must not turn
// it into a spin.
TEST_F(LineTest, SleepIsNotCutShortByWaitingInput) {
  ASSERT_EQ(p_->OpenLine("COM1:2400,N,8,1,CS,DS,CD"), 0);
  Send("x");
  ASSERT_EQ(AwaitWaiting(1), 1);
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) p_->Sleep(0.01);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(wall, 0.2);
  EXPECT_LT(CpuSeconds() - cpu, wall / 10);
}

// Wait's long time-out is only an upper bound: what arrives ends it.
TEST_F(LineTest, WaitEndsWhenAByteOrASignalArrives) {
  ASSERT_EQ(p_->OpenLine("COM1:2400,N,8,1,CS,DS,CD"), 0);
  auto waitFor = [&](auto&& event) {
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      event();
    });
    auto start = std::chrono::steady_clock::now();
    p_->Wait(60);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.join();
    return seconds;
  };
  EXPECT_LT(waitFor([&] { Send("x"); }), 30);
  EXPECT_EQ(p_->LineWaiting(), 1);
  EXPECT_FALSE(p_->HangupRequested());
  EXPECT_LT(waitFor([] { kill(getpid(), SIGHUP); }), 30);
  EXPECT_TRUE(p_->HangupRequested());
}

}  // namespace
}  // namespace kvl
