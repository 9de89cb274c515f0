#include "platform/text.h"

#include <charconv>
#include <cmath>

namespace kvl {

namespace {
// Whole values this small are exact as integers; every score and figure in practice.
constexpr double kExactWhole = 1e15;

// The decimal digits of a whole value below kExactWhole, at the end of `buf`;
// returns where they start.
char* WholeDigits(double x, char* end) {
  unsigned long long v = static_cast<unsigned long long>(x < 0 ? -x : x);
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (x < 0) *--p = '-';
  return p;
}
}  // namespace

std::string NumberText(double x) {
  if (!std::isfinite(x)) return "0";
  if (x == 0) return "0";  // never "-0"
  char buf[400];
  if (x == std::floor(x) && std::fabs(x) < kExactWhole) {
    char* end = buf + sizeof buf;
    char* start = WholeDigits(x, end);
    return std::string(start, end);
  }
  // As printf's %.0f for other whole values and %.15g for the rest, which to_chars
  // gives byte for byte.
  auto r = x == std::floor(x)
               ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0)
               : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

void AppendNumberText(std::string& out, int n) {
  // Rows and columns: two digits at most, without the general path's buffer and copy.
  if (n >= 0 && n < 100) {
    if (n >= 10) out.push_back(static_cast<char>('0' + n / 10));
    out.push_back(static_cast<char>('0' + n % 10));
    return;
  }
  char buf[16];
  char* end = buf + sizeof buf;
  out.append(WholeDigits(n, end), end);
}

std::string GroupThousands(std::string_view t) {
  std::string sign;
  if (!t.empty() && t[0] == '-') {
    sign = "-";
    t.remove_prefix(1);
  }
  std::string digits(t), tail;
  if (auto dot = digits.find('.'); dot != std::string::npos) {
    tail = digits.substr(dot);
    digits.resize(dot);
  }
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return sign + out + tail;
}

std::string FormatMoney(double x) {
  if (!std::isfinite(x) || x == 0 || x != std::floor(x) || std::fabs(x) >= kExactWhole)
    return GroupThousands(NumberText(x));
  // The common case, a whole figure: its digits grouped as they are written.
  char buf[32];
  char* end = buf + sizeof buf;
  unsigned long long v = static_cast<unsigned long long>(std::fabs(x));
  char* p = end;
  for (int n = 0;; ++n) {
    if (n > 0 && n % 3 == 0) *--p = ',';
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
    if (v == 0) break;
  }
  if (x < 0) *--p = '-';
  return std::string(p, end);
}

std::string BlankControls(std::string_view name) {
  std::string s(name);
  BlankControlsInPlace(s);
  return s;
}

void BlankControlsInPlace(std::string& name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
}

bool WholeNumber(std::string_view s, long long& out) {
  std::size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
  if (i == s.size() || s.size() - i > 15) return false;
  long long v = 0;
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  out = i ? -v : v;
  return true;
}

std::string_view WithoutDosEndOfFile(std::string_view t) {
  while (!t.empty() && t.back() == '\x1a') t.remove_suffix(1);
  return t;
}

std::string UpperCase(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string LowerCase(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

std::string CenterText(std::string_view t) {
  if (t.size() >= 79) return std::string(t);
  int n = 80 - static_cast<int>(t.size());
  int blanks = n / 2;
  if (n % 2 != 0 && blanks % 2 != 0) ++blanks;  // an exact half goes to the even neighbour
  return std::string(blanks, ' ') + std::string(t);
}

}  // namespace kvl
