// The sysop's console on Linux: the text screen model drawn with ncursesw on
// the terminal the program runs in, keys decoded by terminfo.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/platform.h"
#include "platform/text_screen.h"

struct screen;  // ncurses' SCREEN, kept out of this header with all its macros

namespace kvl {

// The CP437 byte whose glyph is `cp`, for typed characters past ASCII.
std::optional<unsigned char> Cp437FromUnicode(char32_t cp);

class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() { Stop(); }

  // Takes the terminal when stdin and stdout are one; false (and nothing shown)
  // otherwise.
  bool Start();
  // Gives the terminal back; safe to call again.
  void Stop();
  bool Active() const { return screen_ != nullptr; }
  // The terminal as the shell had it while the program is stopped, and the whole
  // screen drawn again when it continues.
  void Suspend();
  void Resume();

  // Draws the cells changed since the last call, places the cursor, rings bells.
  void Present(TextScreen& model);
  // Moves every key ncurses holds into `keys` (ncurses buffers bytes poll() no
  // longer sees).
  void Drain(std::deque<Key>& keys);
  // The terminal's input for poll(2); -1 when there is none.
  int InputFd() const { return screen_ != nullptr && !inputGone_ ? 0 : -1; }
  // The terminal went away: stop polling it.
  void InputGone() { inputGone_ = true; }

 private:
  void SetUpColors();
  void Draw(int row, int col, const Cell& cell);
  void LeaveLastScreen(const std::string& clear);
  void TellIfTooSmall();

  ::screen* screen_ = nullptr;
  bool inputGone_ = false;
  bool haveColors_ = false;
  int colorCount_ = 8;  // 16: every PC colour its own; 8: bright as bold
  bool shadowValid_ = false;
  std::array<Cell, TextScreen::kRows * TextScreen::kCols> shadow_{};
  int lines_ = 0, cols_ = 0;
  // The terminal's size when it was found smaller than the PC screen, once told at Stop.
  int smallLines_ = 0, smallCols_ = 0;
  bool toldTooSmall_ = false;
  int cursorRow_ = -1, cursorCol_ = -1, cursorShown_ = -1;
};

}  // namespace kvl
