#include "platform/text_screen.h"

#include <algorithm>

namespace kvl {

TextScreen::TextScreen() { ClearAll(); }

namespace {
// The bytes PrintByte acts on rather than shows.
constexpr std::uint32_t kControls = 1u << 7 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12 | 1u << 13 |
                                    1u << 28 | 1u << 29 | 1u << 30 | 1u << 31;
bool IsControl(unsigned char b) { return b < 32 && (kControls >> b & 1u); }
}  // namespace

void TextScreen::Print(std::string_view bytes) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = at + bytes.size();
  while (at != end) {
    if (IsControl(*at)) {
      PrintByte(*at++);
      continue;
    }
    // A run of glyphs to the end of the row, as PutGlyph would place them one by one:
    // counted first, then stored through locals (a cell's bytes may alias the cursor).
    if (wrapPending_) {
      wrapPending_ = false;
      NewLine();
    }
    const int from = col_;
    const unsigned char* stop = at + std::min<std::ptrdiff_t>(end - at, kCols - from + 1);
    const unsigned char* run = at;
    while (run != stop && !IsControl(*run)) ++run;
    Cell* cell = &cells_[(row_ - 1) * kCols + (from - 1)];
    const auto f = static_cast<std::uint8_t>(fg_), b = static_cast<std::uint8_t>(bg_);
    for (const unsigned char* p = at; p != run; ++p) *cell++ = Cell{*p, f, b};
    const int next = from + static_cast<int>(run - at);
    at = run;
    if (next > kCols) {
      col_ = kCols;  // the PC leaves the cursor on the last column
      wrapPending_ = true;
    } else {
      col_ = next;
    }
  }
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
  std::copy_n(&cells_[top_ * kCols], (bottom_ - top_) * kCols, &cells_[(top_ - 1) * kCols]);
  BlankRows(bottom_, bottom_);
}

void TextScreen::BlankRows(int first, int last) {
  // One row cell by cell, the others copies of it: a 3-byte cell does not fill fast.
  Cell* blank = &cells_[(first - 1) * kCols];
  std::fill_n(blank, kCols,
              Cell{' ', static_cast<std::uint8_t>(fg_), static_cast<std::uint8_t>(bg_)});
  for (int r = first + 1; r <= last; ++r) std::copy_n(blank, kCols, &cells_[(r - 1) * kCols]);
}

void TextScreen::ClearWindow() {
  BlankRows(top_, bottom_);
  row_ = top_;
  col_ = 1;
  wrapPending_ = false;
}

void TextScreen::ClearAll() {
  BlankRows(1, kRows);
  row_ = top_;
  col_ = 1;
  wrapPending_ = false;
}

void TextScreen::SetColor(int fg, int bg) {
  fg_ = std::clamp(fg, 0, 31);
  bg_ = std::clamp(bg, 0, 15);
}

void TextScreen::SetWindow(int newTop, int newBottom) {
  top_ = std::clamp(newTop, 1, kRows);
  bottom_ = std::clamp(newBottom, top_, kRows);
  if (row_ < top_ || row_ > bottom_) Locate(top_, 1);
}

void TextScreen::Locate(int newRow, int newCol) {
  row_ = std::clamp(newRow, top_, bottom_);
  col_ = std::clamp(newCol, 1, kCols);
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
