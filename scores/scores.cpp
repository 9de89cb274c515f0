#include "scores/scores.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string_view>
#include <vector>

#include "platform/fail.h"
#include "platform/text.h"

namespace kvl {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The usual field, [-] digits, read at once; false for anything else (ParseNumber's).
bool WholeField(std::string_view s, double& out) {
  long long v = 0;
  if (!WholeNumber(s, v)) return false;
  out = static_cast<double>(v);
  return true;
}

// Our own number grammar: [+|-] digits [. digits] [e [+|-] digits], or [+|-] . digits
// [exponent]. strtod would also take "inf", "nan" and hex, none of which a score is.
bool ParseNumber(std::string_view s, double& out) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < n && IsDigit(s[i])) ++i, ++intDigits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && IsDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits + fracDigits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < n && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  if (s[0] == '+') s.remove_prefix(1);  // from_chars takes no plus
  n = s.size();
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + n, v);
  if (ec != std::errc() || end != s.data() + n || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Fields in sequence whatever the line breaks: a quoted field runs to the next
// double quote, any other to the next comma or line end.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : t_(WithoutDosEndOfFile(text)) {}

  // Blank lines and blanks at the end are not more data.
  bool MoreData() {
    SkipSpace();
    return pos_ < t_.size();
  }

  int Text(std::string& out) {
    std::string_view field;
    bool quoted = false;
    int c = Field(field, quoted);
    out.assign(field);
    return c;
  }

  int Number(double& out) {
    std::string_view raw;
    bool quoted = false;
    // A number a hand editor put in quotes is still that number.
    if (int c = Field(raw, quoted)) return c;
    if (!(WholeField(raw, out) || ParseNumber(raw, out))) return fail::kTypeMismatch;
    return 0;
  }

  // The line, from 1, where the last field looked for begins.
  int FieldLine() const {
    return 1 + static_cast<int>(std::count(t_.begin(), t_.begin() + fieldStart_, '\n'));
  }

  // Nearly every line of the file ends "\r\n": a guess at how many records it holds.
  std::size_t LineCount() const {
    return static_cast<std::size_t>(std::count(t_.begin(), t_.end(), '\n'));
  }

 private:
  void SkipSpace() {
    while (pos_ < t_.size() && (IsBlank(t_[pos_]) || t_[pos_] == '\r' || t_[pos_] == '\n')) ++pos_;
  }

  // After a field: a comma or one line end, or the end of the text.
  int Separator() {
    while (pos_ < t_.size() && IsBlank(t_[pos_])) ++pos_;
    if (pos_ >= t_.size()) return 0;
    char c = t_[pos_];
    if (c == ',') {
      ++pos_;
    } else if (c == '\r') {
      ++pos_;
      if (pos_ < t_.size() && t_[pos_] == '\n') ++pos_;
    } else if (c == '\n') {
      ++pos_;
    } else {
      return fail::kTypeMismatch;  // something after a closing quote
    }
    return 0;
  }

  int Field(std::string_view& out, bool& quoted) {
    SkipSpace();
    fieldStart_ = pos_;
    if (pos_ >= t_.size()) return fail::kInputPastEnd;
    const char* text = t_.data();
    std::size_t n = t_.size();
    if (text[pos_] == '"') {
      std::size_t close = pos_ + 1;
      while (close < n && text[close] != '"') ++close;
      if (close >= n) return fail::kInputPastEnd;
      out = t_.substr(pos_ + 1, close - pos_ - 1);
      quoted = true;
      pos_ = close + 1;
      return Separator();
    }
    std::size_t end = pos_;
    while (end < n && text[end] != ',' && text[end] != '\r' && text[end] != '\n') ++end;
    std::size_t last = end;
    while (last > pos_ && IsBlank(text[last - 1])) --last;
    out = t_.substr(pos_, last - pos_);
    quoted = false;
    pos_ = end;
    return Separator();
  }

  std::string_view t_;
  std::size_t pos_ = 0, fieldStart_ = 0;
};

// A text as StoredName has it, in double quotes.
void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  std::size_t at = out.size();
  out += text;
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] == '"') out[i] = '\'';
    if (out[i] == '\x1a') out[i] = ' ';  // the reader stops at a Ctrl-Z
  }
  out += '"';
}

// Whole values as plain digits; anything else as the shortest text that reads back.
void AppendScoreNumber(std::string& out, double x) {
  if (!std::isfinite(x) || x == 0) {
    out += '0';
    return;
  }
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (ec != std::errc()) {
    out += NumberText(x);
    return;
  }
  out.append(buf, end);
}

}  // namespace

void StartNewMonth(ScoreTable& t) {
  if (t.records.empty()) {
    t.LastMonthName.clear();
    t.LastMonthScore = 0;
  } else {
    t.LastMonthName = t.records[0].PlayerName;
    t.LastMonthScore = t.records[0].Score;
  }
  t.records.clear();
}

bool IsCurrentMonth(const ScoreTable& t, const std::string& today) {
  return !t.records.empty() && MonthOf(t.records[0].LastPlayed) == MonthOf(today);
}

std::string MonthOf(const std::string& date) { return date.substr(0, 2); }

std::string StoredName(const std::string& name) {
  std::string s = BlankControls(name);  // the reader stops at a Ctrl-Z, too
  std::replace(s.begin(), s.end(), '"', '\'');
  return s;
}

namespace {

int ReadFields(FieldReader& r, ScoreTable& t) {
  ScoreTable out;
  // Names an older door stored as they came are shown and written as new ones are.
  out.records.reserve(r.LineCount());
  if (int c = r.Text(out.LastMonthName)) return c;
  BlankControlsInPlace(out.LastMonthName);
  if (int c = r.Number(out.LastMonthScore)) return c;
  while (r.MoreData()) {
    PlayerRecord p;
    if (int c = r.Text(p.PlayerName)) return c;
    BlankControlsInPlace(p.PlayerName);
    if (int c = r.Number(p.Score)) return c;
    if (int c = r.Text(p.LastPlayed)) return c;
    out.records.push_back(std::move(p));
  }
  t = std::move(out);
  return 0;
}

}  // namespace

int ReadScoreText(const std::string& text, ScoreTable& t, int* faultLine) {
  FieldReader r(text);
  int code = ReadFields(r, t);
  if (code != 0 && faultLine != nullptr) *faultLine = r.FieldLine();
  return code;
}

std::string ScoreFileText(const ScoreTable& t) {
  std::string s;
  s.reserve(64 + t.records.size() * 48);
  AppendQuoted(s, t.LastMonthName);
  s += ',';
  AppendScoreNumber(s, t.LastMonthScore);
  s += "\r\n";
  for (const PlayerRecord& r : t.records) {
    AppendQuoted(s, r.PlayerName);
    s += ',';
    AppendScoreNumber(s, r.Score);
    s += ',';
    AppendQuoted(s, r.LastPlayed);
    s += "\r\n";
  }
  return s;
}

void SortScores(ScoreTable& t) {
  // The same order as repeated passes swapping neighbours whose scores fall the
  // wrong way: equal scores never pass each other.
  std::vector<int> order(t.records.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return t.records[a].Score > t.records[b].Score; });
  std::vector<PlayerRecord> sorted;
  sorted.reserve(order.size());
  int current = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(std::move(t.records[order[i]]));
    if (order[i] + 1 == t.CurrentPlayer) current = static_cast<int>(i) + 1;
  }
  t.records = std::move(sorted);
  t.CurrentPlayer = current;
}

bool SameStoredName(std::string_view recordName, const std::string& callerName) {
  return recordName == StoredName(callerName);
}

int FindRecord(const ScoreTable& t, const std::string& callerName) {
  std::string name = StoredName(callerName);
  int found = 0;
  for (int i = 0; i < t.RecordCount(); ++i)
    if (t.records[i].PlayerName == name) found = i + 1;
  return found;
}

}  // namespace kvl
