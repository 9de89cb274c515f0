#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/cp437.h"
#include "platform/posix/posix_platform.h"
#include "platform/posix/terminal.h"

namespace kvl {
namespace {

// The door's side: shows a screen, then reports the keys it reads until 'q'.
[[noreturn]] void RunConsole(int report) {
  setenv("TERM", "xterm-256color", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  setenv("LANG", "C", 1);  // not UTF-8: the console must pick a UTF-8 locale itself
  auto p = MakePosixPlatform();
  p->Screen().SetColor(14, 1);
  p->Screen().Print("\x01\x82\xdb");
  p->Present();
  std::string keys;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    p->Wait(0.2);
    while (auto k = p->ReadKey()) {
      if (!k->extended && k->code == 'q') done = true;
      keys += k->extended ? 'E' : 'B';
      keys += std::to_string(k->code) + " ";
    }
  }
  p.reset();
  ssize_t n = write(report, keys.data(), keys.size());
  _exit(n == static_cast<ssize_t>(keys.size()) ? 0 : 1);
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
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  int master_ = -1;
  std::string output_;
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

  // Bytes 1, 130 and 219 as their glyphs; the raw byte 1 never reaches the terminal.
  EXPECT_TRUE(ReadUntil("\u263A\u00E9\u2588"));
  EXPECT_EQ(output_.find('\x01'), std::string::npos);

  Type("\x1b[18~\x1b[19~\x1b[21~");  // F7, F8, F10
  Type("\x1bOA\x1b[3~");             // Up, Del (keypad transmit mode)
  Type("\r\x7f\x03");                // Enter, Backspace, Ctrl-C
  Type("\u00E9\u20AC");              // é is CP437 130; the euro sign has no byte
  Type("\x1b");                      // Esc alone
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Type("q");

  EXPECT_TRUE(ReadUntil("\x1b[?1049l"));  // endwin gave the screen back
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string keys;
  char buf[512];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) keys.append(buf, n);
  close(report[0]);
  close(master_);
  EXPECT_EQ(keys, "E65 E66 E68 E72 E83 B13 B8 B3 B130 B27 B113 ");
}

// A character typed on a UTF-8 terminal comes back as the byte the PC shows so.
TEST(Cp437FromUnicodeTest, EveryGlyphPastAsciiMapsBack) {
  for (int b = 128; b < 256; ++b)
    EXPECT_EQ(Cp437FromUnicode(Cp437Glyph(static_cast<unsigned char>(b))), b) << b;
  EXPECT_EQ(Cp437FromUnicode(U'\u20AC'), std::nullopt);
}

}  // namespace
}  // namespace kvl
