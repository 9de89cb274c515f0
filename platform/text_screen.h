// The 80 x 25 PC colour text screen: cells of byte and attribute, a cursor and a
// text window of rows that scrolls and clears on its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
  void Print(std::string_view bytes) {
    if (bytes.empty()) return;
    opText_.append(bytes);
    Note(Op{Op::kPrint, static_cast<int>(opText_.size() - bytes.size()),
            static_cast<int>(bytes.size()), false});
  }
  void PrintByte(unsigned char b) { Note(Op{Op::kPrintByte, b, 0, false}); }
  // Moves to the start of the next line, scrolling the window at its bottom.
  void NewLine() { Note(Op{Op::kNewLine, 0, 0, false}); }
  void ClearWindow() { Note(Op{Op::kClearWindow, 0, 0, false}); }  // blanks, home
  void ClearAll() { Note(Op{Op::kClearAll, 0, 0, false}); }        // window untouched, (1,1)

  void SetColor(int fg, int bg) {
    fg_ = static_cast<std::uint8_t>(fg < 0 ? 0 : fg > 31 ? 31 : fg);
    bg_ = static_cast<std::uint8_t>(bg < 0 ? 0 : bg > 15 ? 15 : bg);
    Note(Op{Op::kSetColor, fg_, bg_, false});
  }
  // Known at once: a colour is asked for before writes that are not carried out yet.
  int Foreground() const { return fg_; }
  int Background() const { return bg_; }

  // Window of rows top..bottom (1-based, inclusive). Moving the cursor keeps it
  // inside the window.
  void SetWindow(int top, int bottom) { Note(Op{Op::kSetWindow, top, bottom, false}); }
  int WindowTop() const { return Now().top; }
  int WindowBottom() const { return Now().bottom; }

  void Locate(int row, int col) {  // 1-based; clamped to the window
    Note(Op{Op::kLocate, row, col, false});
  }
  int Row() const { return Now().row; }
  int Col() const { return Now().col; }
  // The last column was written: the next glyph goes to the next line.
  bool WrapPending() const { return Now().wrapPending; }
  // Where the cursor stands, a pending wrap included, to be put back by Restore.
  struct Place {
    int row, col;
    bool wrapPending;
  };
  Place Cursor() const { return Place{Now().row, Now().col, Now().wrapPending}; }
  void Restore(const Place& p) { Note(Op{Op::kRestore, p.row, p.col, p.wrapPending}); }
  void ShowCursor(bool visible) { Note(Op{Op::kShowCursor, 0, 0, visible}); }
  bool CursorVisible() const { return Now().cursorVisible; }

  const Cell& At(int row, int col) const { return Now().cells[(row - 1) * kCols + (col - 1)]; }
  // The bytes of one row (80 characters), for tests and tools.
  std::string RowText(int row) const;
  // Bells rung since the last call.
  int TakeBells();
  struct Picture;
  // What the screen shows now, kept apart: it stays as it is whatever the screen does next.
  using Still = std::shared_ptr<const Picture>;
  Still Snapshot() const;
  // Shows `still`, its cursor, window and colour too; the bells rung here stay.
  void Show(Still still);

  // Writes are noted as they come and carried out when the screen is next read, or
  // here: a door that mirrors its caller's screen does this work after the caller's
  // bytes have gone, not before them.
  void Apply() const {
    if (!ops_.empty()) Replay();
  }

  // The writes noted from a mark on, to be noted again later as they were: a run of
  // writes that never changes is recorded once.
  struct Op;
  struct Recording {
    std::vector<Op> ops;
    std::string text;
  };
  struct Mark {
    std::size_t ops, text;
    unsigned replays;
    std::uint8_t fg, bg;
  };
  Mark Here() const { return Mark{ops_.size(), opText_.size(), replays_, fg_, bg_}; }
  // False when the writes since `mark` were carried out already or show a kept picture.
  bool Since(const Mark& mark, Recording& out) const;
  void Repeat(const Recording& recording);
  // Takes back the writes noted since `mark`, none of them carried out yet.
  void Forget(const Mark& mark);

  // The screen itself: what the writes above come to when carried out.
  struct Picture {
    std::array<Cell, kRows * kCols> cells{};
    int row = 1, col = 1;
    bool wrapPending = false;
    int top = 1, bottom = kRows;
    int fg = 7, bg = 0;
    bool cursorVisible = true;
    int bells = 0;

    void Print(std::string_view bytes);
    void PrintByte(unsigned char b);
    void PutGlyph(unsigned char b);
    void NewLine();
    void ScrollUp();
    void BlankRows(int first, int last);  // blanks in the current colour
    void ClearWindow();
    void ClearAll();
    void SetColor(int fg, int bg);
    void SetWindow(int top, int bottom);
    void Locate(int row, int col);
    void Restore(const Place& p);
  };

  struct Op {
    enum Kind : std::uint8_t {
      kPrint,  // a: where in opText_, b: how many bytes
      kPrintByte,
      kNewLine,
      kClearWindow,
      kClearAll,
      kSetColor,
      kSetWindow,
      kLocate,
      kRestore,
      kShowCursor,
      kShow,  // a: which of shown_
    } kind;
    int a, b;
    bool flag;
  };

 private:
  // What no reader asks for is carried out all the same once this much has waited.
  static constexpr std::size_t kMostWaiting = 4096;
  void Note(const Op& op) {
    ops_.push_back(op);
    if (ops_.size() >= kMostWaiting || opText_.size() >= 16 * kMostWaiting) Replay();
  }
  const Picture& Now() const {
    Apply();
    return picture_;
  }
  void Replay() const;

  // Carried out on reading, so the readers stay const.
  mutable Picture picture_;
  mutable std::vector<Op> ops_;
  mutable std::string opText_;
  mutable std::vector<Still> shown_;
  mutable unsigned replays_ = 0;
  std::uint8_t fg_ = 7, bg_ = 0;  // the colour after every write noted
};

}  // namespace kvl
