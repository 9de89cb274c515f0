#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/cp437.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/terminal.h"

namespace kvl {
namespace {

// The door's side: shows a screen, then reports each key as it reads it, until 'q'.
[[noreturn]] void RunConsole(int report) {
  setenv("TERM", "xterm-256color", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", "C", 1);  // not UTF-8: the console must pick a UTF-8 locale itself
  auto p = MakePosixPlatform();
  p->Screen().SetColor(14, 1);
  p->Screen().Print("\x01\x82\xdb");
  p->Present();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool done = false, reported = true;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    p->Wait(0.2);
    while (auto k = p->ReadKey()) {
      if (!k->extended && k->code == 'q') done = true;
      std::string key(1, k->extended ? 'E' : 'B');
      key += std::to_string(k->code) + " ";
      reported = reported && write(report, key.data(), key.size()) == ssize_t(key.size());
    }
  }
  p.reset();
  _exit(reported ? 0 : 1);
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Reads the terminal's output until `want` shows up or a few seconds pass.
  bool ReadUntil(const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output_.find(want) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd pfd{master_, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Types `bytes`, then waits until the door has reported `keys` keys in all, so
  // the next bytes never join these in one read.
  void Type(const std::string& bytes, int keys) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::count(keys_.begin(), keys_.end(), ' ') < keys) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "keys so far: " << keys_;
      pollfd pfd[2] = {{report_, POLLIN, 0}, {master_, POLLIN, 0}};
      if (poll(pfd, 2, 100) <= 0) continue;
      char buf[4096];
      if (pfd[1].revents & POLLIN) {  // the screen's updates, kept for ReadUntil
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) output_.append(buf, static_cast<size_t>(n));
      }
      if (pfd[0].revents & (POLLIN | POLLHUP)) {
        ssize_t n = read(report_, buf, sizeof buf);
        ASSERT_GT(n, 0) << "the door stopped reporting; keys so far: " << keys_;
        keys_.append(buf, static_cast<size_t>(n));
      }
    }
  }

  int master_ = -1, report_ = -1;
  std::string output_, keys_;
};

TEST_F(ConsoleTest, DrawsGlyphsAndDecodesKeysOnARealTerminal) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  winsize size{25, 80, 0, 0};
  pid_t child = forkpty(&master_, nullptr, nullptr, &size);
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    RunConsole(report[1]);
  }
  close(report[1]);
  report_ = report[0];

  // Bytes 1, 130 and 219 as their glyphs; the raw byte 1 never reaches the terminal.
  EXPECT_TRUE(ReadUntil("\u263A\u00E9\u2588"));
  EXPECT_EQ(output_.find('\x01'), std::string::npos);

  Type("\x1b[18~\x1b[19~\x1b[21~", 3);  // F7, F8, F10
  Type("\x1bOA\x1b[3~", 5);             // Up, Del (keypad transmit mode)
  Type("\r\x7f\x03", 8);                // Enter, Backspace, Ctrl-C
  Type("\u00E9\u20AC", 9);              // é is CP437 130; the euro sign has no byte
  Type("\x1b", 10);                     // Esc alone
  Type("q", 11);

  EXPECT_TRUE(ReadUntil("\x1b[?1049l"));  // endwin gave the screen back
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char buf[512];
  for (ssize_t n; (n = read(report_, buf, sizeof buf)) > 0;) keys_.append(buf, n);
  close(report_);
  close(master_);
  EXPECT_EQ(keys_, "E65 E66 E68 E72 E83 B13 B8 B3 B130 B27 B113 ");
}

// A character typed on a UTF-8 terminal comes back as the byte the PC shows so.
TEST(Cp437FromUnicodeTest, EveryGlyphPastAsciiMapsBack) {
  for (int b = 128; b < 256; ++b)
    EXPECT_EQ(Cp437FromUnicode(Cp437Glyph(static_cast<unsigned char>(b))), b) << b;
  EXPECT_EQ(Cp437FromUnicode(U'\u20AC'), std::nullopt);
}

}  // namespace
}  // namespace kvl
