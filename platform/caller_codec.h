// The caller's mode at the edge of the line. The door speaks code page 437
// bytes; a caller in `utf8` mode gets them as the UTF-8 of their glyphs and
// sends UTF-8 back. One place for both directions, nothing above it knows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kvl {

// A cursor-position report of the caller's terminal (ESC [ row ; col R).
struct CursorReport {
  int row = 0, col = 0;
};

class CallerCodec {
 public:
  // kAuto: the door's bytes go as they are and the caller's are held, undecoded,
  // until SetMode gives the verdict. A verdict given before the reports came is
  // looked at again when they do: late reports of a UTF-8 terminal (a client
  // that held them until Enter) turn the mode to utf8 from there on.
  void SetMode(CallerMode mode);
  CallerMode Mode() const { return mode_; }

  // The door's bytes as the caller's terminal must get them, appended to `out`.
  void Encode(std::string_view bytes, std::string& out) const;
  // How many bytes Encode makes of the door's byte `b`.
  std::size_t EncodedSize(unsigned char b) const;
  // The caller's bytes as the door's readers expect them, appended to `out`.
  // Sequences may be cut anywhere between calls.
  void Decode(std::string_view bytes, std::string& out);

  // Reports the door has asked for: each is taken out of the input when it
  // comes, however late, and kept in Reports().
  void ExpectReports(int count) { reportsOwed_ += count; }
  int ReportsOwed() const { return reportsOwed_; }
  const std::vector<CursorReport>& Reports() const { return reports_; }

 private:
  void TakeByte(unsigned char b, std::string& out);
  void DecodeByte(unsigned char b, std::string& out);
  void DecodeUtf8(unsigned char b, std::string& out);

  CallerMode mode_ = CallerMode::kCp437;
  std::string held_;  // the caller's bytes while the mode is being asked
  // A report being read: ESC, '[', digits, ';', digits, 'R'.
  std::string report_;
  int reportsOwed_ = 0;
  std::vector<CursorReport> reports_;
  bool verdictEarly_ = false;  // the mode was given while reports were still owed
  // UTF-8 being read: the code point so far and the continuation bytes still due.
  char32_t point_ = 0;
  int due_ = 0, length_ = 0;
  bool afterCr_ = false;
};

// The question of `auto`: a report, one glyph of code page 437 as UTF-8 (three
// bytes), a report. A UTF-8 terminal moves one column, any other three.
std::string ProbeQuestion();
// The verdict of the two reports; no answer (fewer than two) is code page 437.
CallerMode ProbeVerdict(const std::vector<CursorReport>& reports);
// What takes the glyph off the caller's screen again: nothing without a report.
std::string ProbeErase(const std::vector<CursorReport>& reports);

}  // namespace kvl
