#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "platform/posix/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/cp437.h"

namespace kvl {

namespace {

// PC colour numbers in curses' order (PC 1 is blue, curses 1 is red).
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short CursesColor(int pc) { return static_cast<short>(kCursesColor[pc & 7] + (pc >= 8 ? 8 : 0)); }

// Pair 0 is fixed by curses: it is made white on black, the PC's usual colours,
// and the pair that white on black would take goes to black on black.
int PairIndex(int fg, int bg, int n) {
  int index = fg * n + bg;
  if (index == 0) return 7 * n;
  if (index == 7 * n) return 0;
  return index;
}

// The console that endwin() must reach if the program leaves by exit().
Console* gActive = nullptr;
bool gAtExitSet = false;

void RestoreAtExit() {
  if (gActive != nullptr) gActive->Stop();
}

std::optional<Key> FromKeyCode(wint_t code) {
  if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(10)))
    return Key::Scan(static_cast<unsigned char>(scan::kF1 + (code - KEY_F(1))));
  switch (code) {
    case KEY_F(11):
      return Key::Scan(133);
    case KEY_F(12):
      return Key::Scan(134);
    case KEY_UP:
      return Key::Scan(scan::kUp);
    case KEY_DOWN:
      return Key::Scan(scan::kDown);
    case KEY_LEFT:
      return Key::Scan(scan::kLeft);
    case KEY_RIGHT:
      return Key::Scan(scan::kRight);
    case KEY_HOME:
    case KEY_A1:
      return Key::Scan(scan::kHome);
    case KEY_END:
    case KEY_C1:
      return Key::Scan(scan::kEnd);
    case KEY_PPAGE:
    case KEY_A3:
      return Key::Scan(scan::kPgUp);
    case KEY_NPAGE:
    case KEY_C3:
      return Key::Scan(scan::kPgDn);
    case KEY_IC:
      return Key::Scan(scan::kIns);
    case KEY_DC:
      return Key::Scan(scan::kDel);
    case KEY_BTAB:
      return Key::Scan(15);
    case KEY_BACKSPACE:
      return Key::Byte(8);
    case KEY_ENTER:
      return Key::Byte(13);
    default:
      return std::nullopt;
  }
}

std::optional<Key> FromChar(wint_t ch) {
  if (ch == 0) return Key::Scan(3);  // Ctrl-@: the PC gives it as an extended key
  if (ch == 127) return Key::Byte(8);
  if (ch < 128) return Key::Byte(static_cast<unsigned char>(ch));
  if (auto b = Cp437FromUnicode(static_cast<char32_t>(ch))) return Key::Byte(*b);
  return std::nullopt;
}

}  // namespace

std::optional<unsigned char> Cp437FromUnicode(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  for (int b = 128; b < 256; ++b)
    if (Cp437Glyph(static_cast<unsigned char>(b)) == cp) return static_cast<unsigned char>(b);
  return std::nullopt;
}

bool Console::Start() {
  if (screen_ != nullptr) return true;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  // LC_CTYPE alone: other categories would change how numbers are written.
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");

  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) return false;
  set_term(screen_);
  raw();  // Ctrl-C and Ctrl-Z are keys for the door, not signals
  noecho();
  nonl();  // Enter as 13
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  // Long enough that a function key split across reads is still one key.
  set_escdelay(25);
  SetUpColors();
  erase();
  inputGone_ = false;
  shadowValid_ = false;
  cursorRow_ = cursorCol_ = cursorShown_ = -1;
  gActive = this;
  if (!gAtExitSet) {
    std::atexit(RestoreAtExit);
    gAtExitSet = true;
  }
  return true;
}

void Console::Stop() {
  if (screen_ == nullptr) return;
  set_term(screen_);
  const char* clear = tigetstr("clear");
  std::string clearText = clear != nullptr && clear != reinterpret_cast<char*>(-1) ? clear : "";
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  if (gActive == this) gActive = nullptr;
  LeaveLastScreen(clearText);
  TellIfTooSmall();
}

// Told after the call, on standard error: drawn over the screen it would hide the
// caller's top row from the sysop.
void Console::TellIfTooSmall() {
  if (smallLines_ == 0 || toldTooSmall_) return;
  toldTooSmall_ = true;
  std::fprintf(stderr,
               "kvl: this terminal was %d x %d (columns x rows) and the door's screen is %d x %d: "
               "what did not fit was not shown\n",
               smallCols_, smallLines_, TextScreen::kCols, TextScreen::kRows);
}

void Console::Suspend() {
  if (screen_ == nullptr) return;
  set_term(screen_);
  endwin();
  std::fflush(stdout);
}

void Console::Resume() {
  if (screen_ == nullptr) return;
  set_term(screen_);
  reset_prog_mode();
  clearok(curscr, TRUE);
  shadowValid_ = false;  // Present draws every cell again
  refresh();
}

// endwin() takes the terminal off the alternate screen and with it the door's last
// screen; a PC door leaves that screen standing, so its text is written out again,
// and a last screen that was cleared leaves the terminal cleared.
void Console::LeaveLastScreen(const std::string& clear) {
  if (!shadowValid_) return;
  const int rows = std::min(lines_, TextScreen::kRows);
  const int cols = std::min(cols_, TextScreen::kCols);
  std::string text;
  int shown = 0;  // rows up to the last that is not blank
  for (int r = 0; r < rows; ++r) {
    std::string row;
    int end = 0;
    for (int c = 0; c < cols; ++c) {
      AppendUtf8(row, Cp437Glyph(shadow_[r * TextScreen::kCols + c].ch));
      if (shadow_[r * TextScreen::kCols + c].ch != ' ') end = static_cast<int>(row.size());
    }
    row.resize(end);
    text += row + "\n";
    if (end > 0) shown = static_cast<int>(text.size());
  }
  text.resize(shown);
  if (shown == 0) text = clear;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  shadowValid_ = false;
}

void Console::SetUpColors() {
  haveColors_ = false;
  if (!has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 256)
    colorCount_ = 16;
  else if (COLOR_PAIRS >= 64)
    colorCount_ = 8;
  else
    return;
  haveColors_ = true;
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  const int n = colorCount_;
  for (int fg = 0; fg < n; ++fg)
    for (int bg = 0; bg < n; ++bg) {
      int index = PairIndex(fg, bg, n);
      if (index != 0) init_pair(static_cast<short>(index), CursesColor(fg), CursesColor(bg));
    }
}

void Console::Draw(int row, int col, const Cell& cell) {
  int fg = cell.fg, bg = cell.bg & 15;
  attr_t attrs = A_NORMAL;
  if (fg >= 16) {
    fg -= 16;
    attrs |= A_BLINK;
  }
  fg &= 15;
  int pair = 0;
  if (colorCount_ == 8 || !haveColors_) {
    if (fg >= 8) attrs |= A_BOLD;
    fg &= 7;
    bg &= 7;
  }
  if (haveColors_) pair = PairIndex(fg, bg, colorCount_);
  wchar_t text[2] = {static_cast<wchar_t>(Cp437Glyph(cell.ch)), L'\0'};
  cchar_t cc;
  setcchar(&cc, text, attrs, static_cast<short>(pair), nullptr);
  // Without moving the cursor on, so the bottom-right cell never scrolls.
  mvadd_wchnstr(row, col, &cc, 1);
}

void Console::Present(TextScreen& model) {
  if (screen_ == nullptr) return;
  set_term(screen_);
  bool changed = false;
  if (LINES != lines_ || COLS != cols_) {
    lines_ = LINES;
    cols_ = COLS;
    if (lines_ < TextScreen::kRows || cols_ < TextScreen::kCols) {
      smallLines_ = lines_;
      smallCols_ = cols_;
    }
    shadowValid_ = false;
    erase();
    changed = true;
  }
  const int rows = std::min(lines_, TextScreen::kRows);
  const int cols = std::min(cols_, TextScreen::kCols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const Cell& cell = model.At(r + 1, c + 1);
      Cell& old = shadow_[r * TextScreen::kCols + c];
      if (shadowValid_ && old == cell) continue;
      Draw(r, c, cell);
      old = cell;
      changed = true;
    }
  shadowValid_ = true;

  int shown = model.CursorVisible() ? 1 : 0;
  if (shown != cursorShown_) {
    curs_set(shown);
    cursorShown_ = shown;
    changed = true;
  }
  int row = model.Row() - 1, col = model.Col() - 1;
  if (row != cursorRow_ || col != cursorCol_) {
    cursorRow_ = row;
    cursorCol_ = col;
    changed = true;
  }
  if (model.TakeBells() > 0) beep();
  if (!changed) return;
  if (row < lines_ && col < cols_) move(row, col);
  refresh();
}

void Console::Drain(std::deque<Key>& keys) {
  if (screen_ == nullptr || inputGone_) return;
  set_term(screen_);
  wint_t ch = 0;
  for (;;) {
    int kind = get_wch(&ch);
    if (kind == ERR) return;
    std::optional<Key> key;
    if (kind == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) {
        shadowValid_ = false;  // drawn anew on the resized terminal
        continue;
      }
      key = FromKeyCode(ch);
    } else {
      key = FromChar(ch);
    }
    if (key) keys.push_back(*key);
  }
}

}  // namespace kvl
