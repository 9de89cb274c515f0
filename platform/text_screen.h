// The 80 x 25 PC colour text screen: cells of byte and attribute, a cursor and a
// text window of rows that scrolls and clears on its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvl {

struct Cell {
  unsigned char ch = ' ';
  std::uint8_t fg = 7;  // 0-15, 16 and up: colour (fg - 16) blinking
  std::uint8_t bg = 0;  // 0-15
  bool operator==(const Cell&) const = default;
};

class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;

  TextScreen();

  // Writes bytes at the cursor in the current colour. Controls act as on the PC
  // console: 7 bell, 9 tab to the next multiple of 8, 10 and 13 new line,
  // 11 home, 12 clear the window, 28 right, 29 left, 30 up, 31 down; every
  // other byte shows as its glyph. After a glyph in column 80 the cursor is past
  // it: 29 comes back to column 80 itself.
  void Print(std::string_view bytes);
  void PrintByte(unsigned char b);
  // Moves to the start of the next line, scrolling the window at its bottom.
  void NewLine();
  void ClearWindow();  // fills the window with blanks and homes the cursor
  void ClearAll();     // the whole screen, window untouched, cursor to (1,1)

  void SetColor(int fg, int bg);
  int Foreground() const { return fg_; }
  int Background() const { return bg_; }

  // Window of rows top..bottom (1-based, inclusive). Moving the cursor keeps it
  // inside the window.
  void SetWindow(int top, int bottom);
  int WindowTop() const { return top_; }
  int WindowBottom() const { return bottom_; }

  void Locate(int row, int col);  // 1-based; clamped to the window
  int Row() const { return row_; }
  int Col() const { return col_; }
  // The last column was written: the next glyph goes to the next line.
  bool WrapPending() const { return wrapPending_; }
  // Where the cursor stands, a pending wrap included, to be put back by Restore.
  struct Place {
    int row, col;
    bool wrapPending;
  };
  Place Cursor() const { return Place{row_, col_, wrapPending_}; }
  void Restore(const Place& p);
  void ShowCursor(bool visible) { cursorVisible_ = visible; }
  bool CursorVisible() const { return cursorVisible_; }

  const Cell& At(int row, int col) const { return cells_[(row - 1) * kCols + (col - 1)]; }
  // The bytes of one row (80 characters), for tests and tools.
  std::string RowText(int row) const;
  // Bells rung since the last call.
  int TakeBells();

 private:
  void PutGlyph(unsigned char b);
  void ScrollUp();
  void BlankRows(int first, int last);  // blanks in the current colour

  std::array<Cell, kRows * kCols> cells_{};
  int row_ = 1, col_ = 1;
  bool wrapPending_ = false;
  int top_ = 1, bottom_ = kRows;
  int fg_ = 7, bg_ = 0;
  bool cursorVisible_ = true;
  int bells_ = 0;
};

}  // namespace kvl
