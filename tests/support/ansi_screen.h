// The screen a caller's ANSI terminal (80 x 25) shows for the bytes it received.
//
// What it understands: ESC [ r ; c H (and f) cursor position, ESC [ ... m colours
// (0 reset, 1 bold, 5 blink, 30-37, 40-47), form feed (clear and home), CR, LF,
// backspace (non-destructive, as a terminal moves left), tab and the bell (counted).
// Other escape sequences are swallowed; NUL is ignored; every other byte, the
// CP437 bytes above 127 too, shows as itself.
//
// LF moves one row down in the same column; at row 25 the whole 25-row screen
// scrolls, as a terminal has no status rows of the door's. Writing column 80
// leaves the cursor there and the next glyph goes to the next line.
//
// Colours come out as the PC's colour numbers (0 black, 1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown, 7 white; bold adds 8, blink 16), so they compare
// with the local TextScreen's cells.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/text_screen.h"

namespace kvl::test {

class AnsiScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  AnsiScreen();
  // A terminal of `rows` rows (at most kRows): it scrolls at its own last row.
  explicit AnsiScreen(int rows);

  // Takes bytes as they arrive; an escape sequence may be cut across calls.
  void Feed(std::string_view bytes);

  const Cell& At(int row, int col) const { return cells_[(row - 1) * kCols + (col - 1)]; }
  std::string RowText(int row) const;  // 80 bytes
  int Row() const { return row_; }
  int Col() const { return col_; }
  int Bells() const { return bells_; }
  int Foreground() const;
  int Background() const;

 private:
  void Byte(unsigned char b);
  void Glyph(unsigned char b);
  void LineFeed();
  void Clear();
  void Csi(char final);

  std::array<Cell, kRows * kCols> cells_{};
  int rows_ = kRows;
  int row_ = 1, col_ = 1;
  bool wrapPending_ = false;
  int ansiFg_ = 7, ansiBg_ = 0;  // ANSI colour indexes 0-7
  bool bold_ = false, blink_ = false;
  int bells_ = 0;
  enum class Mode { kText, kEscape, kCsi } mode_ = Mode::kText;
  std::string params_;
};

}  // namespace kvl::test
