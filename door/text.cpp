#include "door/text.h"

namespace kvl {

std::string PadRight(std::string_view t, std::size_t w) {
  std::string s(t);
  if (s.size() < w) s.append(w - s.size(), ' ');
  return s;
}

std::string SignedNumberText(double x) {
  std::string t = NumberText(x);
  return (t[0] == '-') ? t : " " + t;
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

}  // namespace kvl
