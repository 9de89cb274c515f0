#include "platform/text_screen.h"

#include <algorithm>

namespace kvl {

TextScreen::TextScreen() { ClearAll(); }

void TextScreen::Print(std::string_view bytes) {
  for (char c : bytes) PrintByte(static_cast<unsigned char>(c));
}

void TextScreen::PrintByte(unsigned char b) {
  switch (b) {
    case 7:
      ++bells_;
      return;
    case 9: {
      int next = ((col_ - 1) / 8 + 1) * 8 + 1;
      if (wrapPending_ || next > kCols) {
        NewLine();
        return;
      }
      while (col_ < next) PutGlyph(' ');
      return;
    }
    case 10:
    case 13:
      NewLine();
      return;
    case 11:
      Locate(top_, 1);
      return;
    case 12:
      ClearWindow();
      return;
    case 28:
      if (col_ < kCols) ++col_;
      wrapPending_ = false;
      return;
    case 29:
      if (wrapPending_)
        wrapPending_ = false;  // from past column 80 back onto it
      else if (col_ > 1)
        --col_;
      return;
    case 30:
      wrapPending_ = false;
      if (row_ > top_) --row_;
      return;
    case 31:
      wrapPending_ = false;
      if (row_ < bottom_) ++row_;
      return;
    default:
      PutGlyph(b);
  }
}

void TextScreen::PutGlyph(unsigned char b) {
  if (wrapPending_) {
    wrapPending_ = false;
    NewLine();
  }
  cells_[(row_ - 1) * kCols + (col_ - 1)] =
      Cell{b, static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)};
  if (col_ == kCols)
    wrapPending_ = true;  // the PC leaves the cursor on the last column
  else
    ++col_;
}

void TextScreen::NewLine() {
  wrapPending_ = false;
  col_ = 1;
  if (row_ >= bottom_)
    ScrollUp();
  else
    ++row_;
}

void TextScreen::ScrollUp() {
  for (int r = top_; r < bottom_; ++r)
    std::copy_n(&cells_[r * kCols], kCols, &cells_[(r - 1) * kCols]);
  std::fill_n(&cells_[(bottom_ - 1) * kCols], kCols,
              Cell{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)});
}

void TextScreen::ClearWindow() {
  for (int r = top_; r <= bottom_; ++r)
    std::fill_n(&cells_[(r - 1) * kCols], kCols,
                Cell{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)});
  row_ = top_;
  col_ = 1;
  wrapPending_ = false;
}

void TextScreen::ClearAll() {
  cells_.fill(Cell{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)});
  row_ = top_;
  col_ = 1;
  wrapPending_ = false;
}

void TextScreen::SetColor(int fg, int bg) {
  fg_ = std::clamp(fg, 0, 31);
  bg_ = std::clamp(bg, 0, 15);
}

void TextScreen::SetWindow(int top, int bottom) {
  top_ = std::clamp(top, 1, kRows);
  bottom_ = std::clamp(bottom, top_, kRows);
  if (row_ < top_ || row_ > bottom_) Locate(top_, 1);
}

void TextScreen::Locate(int row, int col) {
  row_ = std::clamp(row, top_, bottom_);
  col_ = std::clamp(col, 1, kCols);
  wrapPending_ = false;
}

void TextScreen::Restore(const Place& p) {
  Locate(p.row, p.col);
  wrapPending_ = p.wrapPending && col_ == kCols && row_ == p.row;
}

std::string TextScreen::RowText(int row) const {
  std::string s(kCols, ' ');
  for (int c = 1; c <= kCols; ++c) s[c - 1] = static_cast<char>(At(row, c).ch);
  return s;
}

int TextScreen::TakeBells() {
  int b = bells_;
  bells_ = 0;
  return b;
}

}  // namespace kvl
