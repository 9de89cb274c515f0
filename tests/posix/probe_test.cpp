// The caller's mode of a telnet call, asked of the terminal (`auto`) or given:
// a caller on the other end of a socket answers as a terminal would, or not.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_platform.h"

namespace kvl {
namespace {

using namespace std::string_literals;
using Kind = Platform::HandleKind;

const std::string kQuestion = "\x1b[6n\xe2\x95\x90\x1b[6n";
const std::string kOffers = "\xff\xfb\x01\xff\xfb\x03";
const std::string kAgreed = "\xff\xfd\x01\xff\xfd\x03";

// What `fd` receives until `done` holds of it or a few seconds pass.
template <typename Done>
std::string ReceiveUntil(int fd, std::string& got, Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done(got) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

bool Has(const std::string& got, const std::string& what) {
  return got.find(what) != std::string::npos;
}

// The caller's side: each step waits for what the door sent and answers it.
struct Step {
  std::string waitFor, send;
};

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    door_ = fds[0];
    peer_ = fds[1];
    PosixOptions options;
    options.console = false;
    p_ = MakePosixPlatform(options);
    ASSERT_EQ(p_->OpenHandle(door_, Kind::kTelnet), 0);
  }
  void TearDown() override {
    p_.reset();
    close(door_);
    close(peer_);
  }

  // Runs the caller's steps while the door decides; returns the mode and the
  // seconds it took.
  CallerMode Start(std::optional<CallerMode> asked, bool ansi, const std::vector<Step>& steps,
                   double& seconds) {
    int stepsRun = 0;
    std::thread caller([&] {
      for (const Step& s : steps) {
        ReceiveUntil(peer_, seen_, [&](const std::string& g) { return Has(g, s.waitFor); });
        if (!Has(seen_, s.waitFor)) return;
        if (write(peer_, s.send.data(), s.send.size()) != static_cast<ssize_t>(s.send.size()))
          return;
        ++stepsRun;
      }
    });
    auto start = std::chrono::steady_clock::now();
    CallerMode mode = p_->StartCallerMode(asked, ansi);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    caller.join();
    EXPECT_EQ(stepsRun, static_cast<int>(steps.size())) << "the caller's steps did not all run";
    return mode;
  }

  // The door's next bytes after those seen so far, up to and with `marker`.
  std::string Next(const std::string& marker) {
    std::size_t from = seen_.size();
    ReceiveUntil(peer_, seen_,
                 [&](const std::string& g) { return g.find(marker, from) != std::string::npos; });
    return seen_.substr(from);
  }

  std::string DoorReads(std::size_t count) {
    std::string got;
    for (int i = 0; i < 50 && got.size() < count; ++i) {
      if (p_->LineWaiting() == 0) p_->Wait(0.1);
      for (int b; got.size() < count && (b = p_->LineRead()) >= 0;) got += static_cast<char>(b);
    }
    return got;
  }

  int door_ = -1, peer_ = -1;
  std::unique_ptr<Platform> p_;
  std::string seen_;  // all the caller's side received
};

TEST_F(ProbeTest, AUtf8TerminalIsAnsweredInUtf8AndTheGlyphErased) {
  double seconds = 0;
  CallerMode mode =
      Start(std::nullopt, true, {{kOffers, kAgreed}, {kQuestion, "\x1b[3;7R\x1b[3;8R"}}, seconds);
  EXPECT_EQ(mode, CallerMode::kUtf8);
  EXPECT_LT(seconds, 0.9) << "answers end the waits";
  EXPECT_EQ(seen_.substr(0, kOffers.size() + kQuestion.size()), kOffers + kQuestion)
      << "the question after the offers' answers";
  p_->LineWrite("\f\xc9\xcd\xbb");
  EXPECT_EQ(Next("╗"), "\x1b[3;7H\x1b[K\x1b[2J\x1b[H╔═╗");
  write(peer_, "\xc3\xa9\x7f\n", 4);
  EXPECT_EQ(DoorReads(3), "\x82\b\r");
}

TEST_F(ProbeTest, ACp437TerminalGetsTheDoorsBytes) {
  double seconds = 0;
  CallerMode mode =
      Start(std::nullopt, true, {{kOffers, kAgreed}, {kQuestion, "\x1b[1;1R\x1b[1;4R"}}, seconds);
  EXPECT_EQ(mode, CallerMode::kCp437);
  p_->LineWrite("\f\xc9\xcd\xbb");
  EXPECT_EQ(Next("\xbb"), "\x1b[1;1H\x1b[K\f\xc9\xcd\xbb");
  write(peer_, "\x82\x7f", 2);
  EXPECT_EQ(DoorReads(2), "\x82\b");  // 127 erases in this mode too
}

TEST_F(ProbeTest, ACallerThatNeverAnswersGetsTheDoorsBytesAndLateReportsAreNoKeys) {
  double seconds = 0;
  CallerMode mode = Start(std::nullopt, true, {}, seconds);
  EXPECT_EQ(mode, CallerMode::kCp437);
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 2.5) << "a short wait for the offers, about a second for the reports";
  p_->LineWrite("\f\xc9");
  EXPECT_EQ(Next("\xc9"), kOffers + kQuestion + "\f\xc9") << "nothing erased, nothing more";
  // A line-mode client lets the terminal's answers go with the next Enter.
  write(peer_, "\x1b[1;1R\x1b[1;4R\r\nz", 15);
  EXPECT_EQ(DoorReads(2), "\rz");
}

TEST_F(ProbeTest, LateAnswersOfAUtf8TerminalTurnTheCallToUtf8) {
  double seconds = 0;
  EXPECT_EQ(Start(std::nullopt, true, {}, seconds), CallerMode::kCp437);
  // nc in a UTF-8 terminal: the reports, then a bare line feed for Enter.
  write(peer_, "\x1b[7;1R\x1b[7;2R\n", 13);
  EXPECT_EQ(DoorReads(1), "\r");
  p_->LineWrite("\f\xc9");
  EXPECT_EQ(Next("╔"), kOffers + kQuestion + "\x1b[2J\x1b[H╔");
}

TEST_F(ProbeTest, KeysTypedDuringTheProbeAreKeptAsTypeAhead) {
  double seconds = 0;
  CallerMode mode = Start(std::nullopt, true,
                          {{kOffers, "4" + kAgreed + "\xc3"},
                           {kQuestion,
                            "\xa9\x1b[9;1R;\x1b[9;2R\x7f"
                            "y\n"}},
                          seconds);
  EXPECT_EQ(mode, CallerMode::kUtf8);
  EXPECT_EQ(DoorReads(6), "4\x82;\by\r");
}

TEST_F(ProbeTest, AGivenModeOrACallerWithoutAnsiIsNotAsked) {
  struct Case {
    std::optional<CallerMode> asked;
    bool ansi;
    CallerMode mode;
    std::string sent;  // for the form feed and ╔
  };
  const Case cases[] = {
      {CallerMode::kCp437, true, CallerMode::kCp437, "\f\xc9"},
      {CallerMode::kUtf8, true, CallerMode::kUtf8, "\x1b[2J\x1b[H╔"},
      {CallerMode::kUtf8, false, CallerMode::kUtf8, "\x1b[2J\x1b[H╔"},
      {std::nullopt, false, CallerMode::kCp437, "\f\xc9"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    double seconds = 0;
    EXPECT_EQ(Start(c.asked, c.ansi, {}, seconds), c.mode);
    EXPECT_LT(seconds, 0.2);
    p_->LineWrite("\f\xc9");
    EXPECT_EQ(Next(c.sent), kOffers + c.sent);
  }
}

TEST(ProbeSerialTest, ASerialLineIsNotAskedUnlessTheSysopSaysSo) {
  for (bool asked : {false, true}) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    PosixOptions options;
    options.console = false;
    auto p = MakePosixPlatform(options);
    ASSERT_EQ(p->OpenHandle(slave, Kind::kSerial), 0);
    std::optional<CallerMode> mode;
    if (asked) mode = CallerMode::kAuto;
    std::string got;
    std::thread caller([&] {
      if (asked) ReceiveUntil(master, got, [](const std::string& g) { return Has(g, kQuestion); });
      if (Has(got, kQuestion)) write(master, "\x1b[2;1R\x1b[2;2R", 12);
    });
    EXPECT_EQ(p->StartCallerMode(mode, true), asked ? CallerMode::kUtf8 : CallerMode::kCp437);
    caller.join();
    EXPECT_EQ(Has(got, kQuestion), asked);
    p.reset();
    close(master);
    close(slave);
  }
}

}  // namespace
}  // namespace kvl
