#include "tests/support/ansi_screen.h"

#include <algorithm>
#include <vector>

namespace kvl::test {

namespace {
// ANSI colour index (30 + i) to the PC's colour number.
constexpr int kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::vector<int> Numbers(const std::string& params) {
  std::vector<int> out;
  int v = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      out.push_back(any ? v : 0);
      v = 0;
      any = false;
    }
  }
  out.push_back(any ? v : 0);
  return out;
}
}  // namespace

AnsiScreen::AnsiScreen() { Clear(); }

AnsiScreen::AnsiScreen(int rows) : rows_(std::clamp(rows, 1, kRows)) { Clear(); }

int AnsiScreen::Foreground() const {
  return kPcColor[ansiFg_] + (bold_ ? 8 : 0) + (blink_ ? 16 : 0);
}

int AnsiScreen::Background() const { return kPcColor[ansiBg_]; }

void AnsiScreen::Feed(std::string_view bytes) {
  for (char c : bytes) Byte(static_cast<unsigned char>(c));
}

void AnsiScreen::Byte(unsigned char b) {
  if (mode_ == Mode::kEscape) {
    if (b == '[') {
      mode_ = Mode::kCsi;
      params_.clear();
    } else {
      mode_ = Mode::kText;  // a two-byte escape: nothing the door sends
    }
    return;
  }
  if (mode_ == Mode::kCsi) {
    if (b >= 0x40 && b <= 0x7E) {
      mode_ = Mode::kText;
      Csi(static_cast<char>(b));
    } else {
      params_ += static_cast<char>(b);
    }
    return;
  }
  switch (b) {
    case 0:
      return;
    case 7:
      ++bells_;
      return;
    case 8:
      wrapPending_ = false;
      if (col_ > 1) --col_;
      return;
    case 9:
      wrapPending_ = false;
      col_ = std::min(kCols, ((col_ - 1) / 8 + 1) * 8 + 1);
      return;
    case 10:
      LineFeed();
      return;
    case 12:
      Clear();
      return;
    case 13:
      wrapPending_ = false;
      col_ = 1;
      return;
    case 27:
      mode_ = Mode::kEscape;
      return;
    default:
      Glyph(b);
  }
}

void AnsiScreen::Glyph(unsigned char b) {
  if (wrapPending_) {
    wrapPending_ = false;
    col_ = 1;
    LineFeed();
  }
  cells_[(row_ - 1) * kCols + (col_ - 1)] =
      Cell{b, static_cast<std::uint8_t>(Foreground()), static_cast<std::uint8_t>(Background())};
  if (col_ == kCols)
    wrapPending_ = true;
  else
    ++col_;
}

void AnsiScreen::LineFeed() {
  wrapPending_ = false;
  if (row_ < rows_) {
    ++row_;
    return;
  }
  const auto end = cells_.begin() + rows_ * kCols;
  std::copy(cells_.begin() + kCols, end, cells_.begin());
  std::fill(
      end - kCols, end,
      Cell{' ', static_cast<std::uint8_t>(Foreground()), static_cast<std::uint8_t>(Background())});
}

void AnsiScreen::Clear() {
  cells_.fill(
      Cell{' ', static_cast<std::uint8_t>(Foreground()), static_cast<std::uint8_t>(Background())});
  row_ = col_ = 1;
  wrapPending_ = false;
}

void AnsiScreen::Csi(char final) {
  std::vector<int> n = Numbers(params_);
  if (final == 'H' || final == 'f') {
    int r = n.size() > 0 && n[0] > 0 ? n[0] : 1;
    int c = n.size() > 1 && n[1] > 0 ? n[1] : 1;
    row_ = std::min(r, rows_);
    col_ = std::min(c, kCols);
    wrapPending_ = false;
  } else if (final == 'm') {
    for (int v : n) {
      if (v == 0) {
        bold_ = blink_ = false;
        ansiFg_ = 7;
        ansiBg_ = 0;
      } else if (v == 1) {
        bold_ = true;
      } else if (v == 5) {
        blink_ = true;
      } else if (v >= 30 && v <= 37) {
        ansiFg_ = v - 30;
      } else if (v >= 40 && v <= 47) {
        ansiBg_ = v - 40;
      }
    }
  }
}

std::string AnsiScreen::RowText(int row) const {
  std::string s(kCols, ' ');
  for (int c = 1; c <= kCols; ++c) s[c - 1] = static_cast<char>(At(row, c).ch);
  return s;
}

}  // namespace kvl::test
