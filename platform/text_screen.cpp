#include "platform/text_screen.h"

#include <algorithm>

namespace kvl {

TextScreen::TextScreen() { picture_.ClearAll(); }

namespace {
// The bytes PrintByte acts on rather than shows.
constexpr std::uint32_t kControls = 1u << 7 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12 | 1u << 13 |
                                    1u << 28 | 1u << 29 | 1u << 30 | 1u << 31;
bool IsControl(unsigned char b) { return b < 32 && (kControls >> b & 1u); }
}  // namespace

void TextScreen::Picture::Print(std::string_view bytes) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = at + bytes.size();
  while (at != end) {
    if (IsControl(*at)) {
      PrintByte(*at++);
      continue;
    }
    // A run of glyphs to the end of the row, as PutGlyph would place them one by one:
    // counted first, then stored through locals (a cell's bytes may alias the cursor).
    if (wrapPending) {
      wrapPending = false;
      NewLine();
    }
    const int from = col;
    const unsigned char* stop = at + std::min<std::ptrdiff_t>(end - at, kCols - from + 1);
    const unsigned char* run = at;
    while (run != stop && !IsControl(*run)) ++run;
    Cell* cell = &cells[(row - 1) * kCols + (from - 1)];
    const auto f = static_cast<std::uint8_t>(fg), b = static_cast<std::uint8_t>(bg);
    for (const unsigned char* p = at; p != run; ++p) *cell++ = Cell{*p, f, b};
    const int next = from + static_cast<int>(run - at);
    at = run;
    if (next > kCols) {
      col = kCols;  // the PC leaves the cursor on the last column
      wrapPending = true;
    } else {
      col = next;
    }
  }
}

void TextScreen::Picture::PrintByte(unsigned char b) {
  switch (b) {
    case 7:
      ++bells;
      return;
    case 9: {
      int next = ((col - 1) / 8 + 1) * 8 + 1;
      if (wrapPending || next > kCols) {
        NewLine();
        return;
      }
      while (col < next) PutGlyph(' ');
      return;
    }
    case 10:
    case 13:
      NewLine();
      return;
    case 11:
      Locate(top, 1);
      return;
    case 12:
      ClearWindow();
      return;
    case 28:
      if (col < kCols) ++col;
      wrapPending = false;
      return;
    case 29:
      if (wrapPending)
        wrapPending = false;  // from past column 80 back onto it
      else if (col > 1)
        --col;
      return;
    case 30:
      wrapPending = false;
      if (row > top) --row;
      return;
    case 31:
      wrapPending = false;
      if (row < bottom) ++row;
      return;
    default:
      PutGlyph(b);
  }
}

void TextScreen::Picture::PutGlyph(unsigned char b) {
  if (wrapPending) {
    wrapPending = false;
    NewLine();
  }
  cells[(row - 1) * kCols + (col - 1)] =
      Cell{b, static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)};
  if (col == kCols)
    wrapPending = true;  // the PC leaves the cursor on the last column
  else
    ++col;
}

void TextScreen::Picture::NewLine() {
  wrapPending = false;
  col = 1;
  if (row >= bottom)
    ScrollUp();
  else
    ++row;
}

void TextScreen::Picture::ScrollUp() {
  std::copy_n(&cells[top * kCols], (bottom - top) * kCols, &cells[(top - 1) * kCols]);
  BlankRows(bottom, bottom);
}

void TextScreen::Picture::BlankRows(int first, int last) {
  // One row cell by cell, the others copies of it: a 3-byte cell does not fill fast.
  Cell* blank = &cells[(first - 1) * kCols];
  std::fill_n(blank, kCols,
              Cell{' ', static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg)});
  for (int r = first + 1; r <= last; ++r) std::copy_n(blank, kCols, &cells[(r - 1) * kCols]);
}

void TextScreen::Picture::ClearWindow() {
  BlankRows(top, bottom);
  row = top;
  col = 1;
  wrapPending = false;
}

void TextScreen::Picture::ClearAll() {
  BlankRows(1, kRows);
  row = top;
  col = 1;
  wrapPending = false;
}

void TextScreen::Picture::SetColor(int newFg, int newBg) {  // clamped when noted
  fg = newFg;
  bg = newBg;
}

void TextScreen::Picture::SetWindow(int newTop, int newBottom) {
  top = std::clamp(newTop, 1, kRows);
  bottom = std::clamp(newBottom, top, kRows);
  if (row < top || row > bottom) Locate(top, 1);
}

void TextScreen::Picture::Locate(int newRow, int newCol) {
  row = std::clamp(newRow, top, bottom);
  col = std::clamp(newCol, 1, kCols);
  wrapPending = false;
}

void TextScreen::Picture::Restore(const Place& p) {
  Locate(p.row, p.col);
  wrapPending = p.wrapPending && col == kCols && row == p.row;
}

std::string TextScreen::RowText(int row) const {
  std::string s(kCols, ' ');
  for (int c = 1; c <= kCols; ++c) s[c - 1] = static_cast<char>(At(row, c).ch);
  return s;
}

int TextScreen::TakeBells() {
  Apply();
  int b = picture_.bells;
  picture_.bells = 0;
  return b;
}

TextScreen::Still TextScreen::Snapshot() const { return std::make_shared<const Picture>(Now()); }

void TextScreen::Show(Still still) {
  fg_ = static_cast<std::uint8_t>(still->fg);
  bg_ = static_cast<std::uint8_t>(still->bg);
  shown_.push_back(std::move(still));
  Note(Op{Op::kShow, static_cast<int>(shown_.size() - 1), 0, false});
}

bool TextScreen::Since(const Mark& mark, Recording& out) const {
  if (mark.replays != replays_) return false;
  out.ops.assign(ops_.begin() + static_cast<std::ptrdiff_t>(mark.ops), ops_.end());
  out.text.assign(opText_, mark.text);
  for (Op& op : out.ops) {
    if (op.kind == Op::kShow) return false;
    if (op.kind == Op::kPrint) op.a -= static_cast<int>(mark.text);
  }
  return true;
}

void TextScreen::Repeat(const Recording& recording) {
  // Never carried out here: a Forget may follow.
  const int base = static_cast<int>(opText_.size());
  opText_ += recording.text;
  for (Op op : recording.ops) {
    if (op.kind == Op::kPrint) op.a += base;
    if (op.kind == Op::kSetColor) {
      fg_ = static_cast<std::uint8_t>(op.a);
      bg_ = static_cast<std::uint8_t>(op.b);
    }
    ops_.push_back(op);
  }
}

void TextScreen::Forget(const Mark& mark) {
  ops_.resize(mark.ops);
  opText_.resize(mark.text);
  fg_ = mark.fg;
  bg_ = mark.bg;
}

void TextScreen::Replay() const {
  ++replays_;
  Picture& p = picture_;
  for (const Op& op : ops_) {
    switch (op.kind) {
      case Op::kPrint:
        p.Print(std::string_view(opText_).substr(static_cast<std::size_t>(op.a),
                                                 static_cast<std::size_t>(op.b)));
        break;
      case Op::kPrintByte:
        p.PrintByte(static_cast<unsigned char>(op.a));
        break;
      case Op::kNewLine:
        p.NewLine();
        break;
      case Op::kClearWindow:
        p.ClearWindow();
        break;
      case Op::kClearAll:
        p.ClearAll();
        break;
      case Op::kSetColor:
        p.SetColor(op.a, op.b);
        break;
      case Op::kSetWindow:
        p.SetWindow(op.a, op.b);
        break;
      case Op::kLocate:
        p.Locate(op.a, op.b);
        break;
      case Op::kRestore:
        p.Restore(Place{op.a, op.b, op.flag});
        break;
      case Op::kShowCursor:
        p.cursorVisible = op.flag;
        break;
      case Op::kShow: {
        int bells = p.bells;
        p = *shown_[static_cast<std::size_t>(op.a)];
        p.bells = bells;
        break;
      }
    }
  }
  ops_.clear();
  opText_.clear();
  shown_.clear();
}

}  // namespace kvl
