#include "platform/caller_codec.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/cp437.h"

namespace kvl {

namespace {

constexpr unsigned char kEsc = 27, kFormFeed = 12, kProbeGlyph = 205;  // ═, three bytes of UTF-8

// The controls the door's texts use as controls: nul, bell, backspace, tab,
// line feed, carriage return, escape (form feed has its own sequence). Every
// other byte below 32, and 127, is a picture on the PC's screen.
bool IsControl(unsigned char b) {
  return b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 13 || b == kEsc;
}

// Each byte's UTF-8 form, at most seven bytes (the form feed's sequence).
struct Utf8Form {
  unsigned char size = 0;
  char bytes[7] = {};
};

const std::array<Utf8Form, 256>& Utf8Table() {
  static const std::array<Utf8Form, 256> table = [] {
    std::array<Utf8Form, 256> t;
    for (int b = 0; b < 256; ++b) {
      auto c = static_cast<unsigned char>(b);
      std::string form;
      if (c == kFormFeed)
        form = "\x1b[2J\x1b[H";  // an ANSI-BBS terminal clears and goes home on a form feed
      else if (IsControl(c) || (c >= 32 && c < 127))
        form = std::string(1, static_cast<char>(c));
      else
        AppendUtf8(form, Cp437Glyph(c));
      t[c].size = static_cast<unsigned char>(form.size());
      form.copy(t[c].bytes, form.size());
    }
    return t;
  }();
  return table;
}

// The byte of code page 437 whose glyph is `cp`, from 128 up, or 0 for none:
// a glyph of a control byte (← is 27) is never made into that control.
unsigned char Cp437Byte(char32_t cp) {
  for (int b = 128; b < 256; ++b)
    if (Cp437Glyph(static_cast<unsigned char>(b)) == cp) return static_cast<unsigned char>(b);
  return 0;
}

// The caller's keys as they are, but 127 (the Backspace of PuTTY and of most
// terminals today) erases as 8 does: no caller types the house glyph into an answer.
void AppendKeys(std::string& out, std::string_view keys) {
  std::size_t from = out.size();
  out.append(keys);
  for (char* at = out.data() + from;
       (at = static_cast<char*>(std::memchr(at, 127, out.data() + out.size() - at))) != nullptr;)
    *at++ = '\b';
}

}  // namespace

void CallerCodec::SetMode(CallerMode mode) {
  mode_ = mode;
  if (mode_ == CallerMode::kAuto) return;
  verdictEarly_ = reportsOwed_ > 0;
  std::string held;
  held.swap(held_);
  std::string out;
  for (char c : held) DecodeByte(static_cast<unsigned char>(c), out);
  held_ = std::move(out);  // kept until the next Decode hands it on
}

void CallerCodec::Encode(std::string_view bytes, std::string& out) const {
  if (mode_ != CallerMode::kUtf8) {
    out.append(bytes);
    return;
  }
  const auto& table = Utf8Table();
  out.reserve(out.size() + bytes.size() + bytes.size() / 2);
  // Bytes that stand for themselves go out in runs; the others by their form.
  const char* run = bytes.data();
  const char* const end = run + bytes.size();
  for (const char* at = run; at != end; ++at) {
    // Eight bytes at a time while all are printable ASCII: none from 128, none below 32,
    // none 127 (the word tests of "a byte below n" and "a byte equal to n").
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    while (end - at >= 8) {
      std::uint64_t w;
      std::memcpy(&w, at, 8);
      const std::uint64_t del = w ^ (0x7F * kOnes);
      if (((w | ((w - 0x20 * kOnes) & ~w) | ((del - kOnes) & ~del)) & kHighs) != 0) break;
      at += 8;
    }
    if (at == end) break;
    if (static_cast<unsigned char>(*at - 32) < 95) continue;  // printable ASCII
    const Utf8Form& f = table[static_cast<unsigned char>(*at)];
    if (f.size == 1 && f.bytes[0] == *at) continue;
    out.append(run, at);
    out.append(f.bytes, f.size);
    run = at + 1;
  }
  out.append(run, end);
}

std::size_t CallerCodec::EncodedSize(unsigned char b) const {
  return mode_ == CallerMode::kUtf8 ? static_cast<std::size_t>(Utf8Table()[b].size) : 1;
}

void CallerCodec::Decode(std::string_view bytes, std::string& out) {
  if (mode_ != CallerMode::kAuto && !held_.empty()) {
    out += held_;
    held_.clear();
  }
  if (mode_ == CallerMode::kCp437 && reportsOwed_ == 0 && report_.empty()) {
    AppendKeys(out, bytes);
    return;
  }
  if (mode_ == CallerMode::kCp437) {
    // Reports are still owed: only an escape can start one, the rest goes as it is.
    while (!bytes.empty()) {
      if (report_.empty()) {
        std::size_t esc = bytes.find('\x1b');
        AppendKeys(out, bytes.substr(0, esc));
        if (esc == std::string_view::npos) return;
        bytes.remove_prefix(esc);
      }
      TakeByte(static_cast<unsigned char>(bytes.front()), out);
      bytes.remove_prefix(1);
      if (mode_ != CallerMode::kCp437) break;  // late reports turned the call to utf8
    }
  }
  for (char c : bytes) TakeByte(static_cast<unsigned char>(c), out);
}

void CallerCodec::TakeByte(unsigned char b, std::string& out) {
  if (reportsOwed_ > 0 && (b == kEsc || !report_.empty())) {
    // ESC [ digits ; digits R, nothing else: anything that breaks the shape goes
    // on as the keys it was.
    std::size_t n = report_.size();
    bool semi = report_.find(';') != std::string::npos;
    bool fits = false;
    if (n == 0)
      fits = b == kEsc;
    else if (n == 1)
      fits = b == '[';
    else if (b >= '0' && b <= '9')
      fits = n < 11;  // short enough for an int on each side
    else if (b == ';')
      fits = !semi && n > 2;
    else if (b == 'R')
      fits = semi && report_.back() != ';';
    if (fits) {
      report_ += static_cast<char>(b);
      if (b != 'R') return;
      std::size_t semi = report_.find(';');
      CursorReport r;
      r.row = std::stoi(report_.substr(2, semi - 2));
      r.col = std::stoi(report_.substr(semi + 1));
      reports_.push_back(r);
      --reportsOwed_;
      report_.clear();
      if (reportsOwed_ == 0 && verdictEarly_ && ProbeVerdict(reports_) == CallerMode::kUtf8)
        mode_ = CallerMode::kUtf8;
      return;
    }
    std::string keys;
    keys.swap(report_);
    for (char k : keys) DecodeByte(static_cast<unsigned char>(k), out);
    if (b == kEsc) {
      report_ += static_cast<char>(b);
      return;
    }
  }
  DecodeByte(b, out);
}

void CallerCodec::DecodeByte(unsigned char b, std::string& out) {
  switch (mode_) {
    case CallerMode::kAuto:
      held_ += static_cast<char>(b);
      return;
    case CallerMode::kCp437:
      out += static_cast<char>(b == 127 ? '\b' : b);
      return;
    case CallerMode::kUtf8:
      break;
  }
  if (due_ > 0 || b >= 0x80) {
    DecodeUtf8(b, out);
    return;
  }
  bool afterCr = afterCr_;
  afterCr_ = b == '\r';
  if (b == 127) {
    out += '\b';  // today's Backspace key
  } else if (b == '\n') {
    if (!afterCr) out += '\r';  // a bare line feed is Enter; after CR it is part of it
  } else {
    out += static_cast<char>(b);
  }
}

void CallerCodec::DecodeUtf8(unsigned char b, std::string& out) {
  afterCr_ = false;
  if (due_ > 0 && (b & 0xC0) == 0x80) {
    point_ = (point_ << 6) | (b & 0x3F);
    if (--due_ > 0) return;
    // Overlong forms and surrogates are no glyph.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point_ >= kLeast[length_] && !(point_ >= 0xD800 && point_ < 0xE000)) {
      if (unsigned char c = Cp437Byte(point_); c != 0) out += static_cast<char>(c);
    }
    return;
  }
  if (due_ > 0) {
    // A sequence cut short: it is dropped, and this byte starts afresh.
    due_ = 0;
    DecodeByte(b, out);
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    point_ = b & 0x1F;
    due_ = length_ = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    point_ = b & 0x0F;
    due_ = length_ = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    point_ = b & 0x07;
    due_ = length_ = 4;
  } else {
    return;  // a stray continuation byte, or no UTF-8 at all
  }
  --due_;
}

std::string ProbeQuestion() {
  std::string q = "\x1b[6n";
  AppendUtf8(q, Cp437Glyph(kProbeGlyph));
  q += "\x1b[6n";
  return q;
}

CallerMode ProbeVerdict(const std::vector<CursorReport>& reports) {
  if (reports.size() < 2 || reports[0].row != reports[1].row) return CallerMode::kCp437;
  // One column: the three bytes were one character. Two: one character that
  // this terminal draws wide, still UTF-8.
  int moved = reports[1].col - reports[0].col;
  return moved == 1 || moved == 2 ? CallerMode::kUtf8 : CallerMode::kCp437;
}

std::string ProbeErase(const std::vector<CursorReport>& reports) {
  if (reports.empty()) return "";
  std::string at =
      "\x1b[" + std::to_string(reports[0].row) + ";" + std::to_string(reports[0].col) + "H";
  return at + "\x1b[K";
}

}  // namespace kvl
