#include "door/text.h"

#include <cmath>
#include <cstdio>

namespace kvl {

std::string NumberText(double x) {
  if (!std::isfinite(x)) return "0";
  char buf[400];
  if (x == std::floor(x)) {
    if (x == 0) return "0";  // never "-0"
    std::snprintf(buf, sizeof buf, "%.0f", x);
  } else {
    std::snprintf(buf, sizeof buf, "%.15g", x);
  }
  return buf;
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

std::string FormatMoney(double x) { return GroupThousands(NumberText(x)); }

std::string PadRight(std::string_view t, std::size_t w) {
  std::string s(t);
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

std::string SignedNumberText(double x) {
  std::string t = NumberText(x);
  return (t[0] == '-') ? t : " " + t;
}

std::string BlankControls(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return s;
}

long LeadingNumber(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  long v = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
    if (v < 100'000'000) v = v * 10 + (t[i] - '0');  // far beyond any real figure
  return negative ? -v : v;
}

std::string_view WithoutDosEndOfFile(std::string_view t) {
  while (!t.empty() && t.back() == '\x1a') t.remove_suffix(1);
  return t;
}

}  // namespace kvl
