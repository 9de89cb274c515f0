#include "platform/text.h"

namespace kvl {

std::string UpperCase(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string CenterText(std::string_view t) {
  if (t.size() >= 79) return std::string(t);
  int n = 80 - static_cast<int>(t.size());
  int blanks = n / 2;
  if (n % 2 != 0 && blanks % 2 != 0) ++blanks;  // an exact half goes to the even neighbour
  return std::string(blanks, ' ') + std::string(t);
}

}  // namespace kvl
