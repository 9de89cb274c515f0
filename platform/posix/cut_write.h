// A write the line took in part, mapped back to the bytes it was encoded from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvl {

// `wire` is the encoding of some bytes and `sent` of its bytes went. Returns how many of
// the encoded bytes those carry, a unit cut in two (a glyph, a telnet pair) counted as
// taken; the rest of that unit goes into `owed`, to be sent before anything else.
// `unitSize(i)` is how many wire bytes byte i of the encoded bytes became.
template <typename UnitSize>
std::size_t TakenInPart(std::string_view wire, std::size_t sent, UnitSize&& unitSize,
                        std::string& owed) {
  std::size_t taken = 0, end = 0;
  while (end < sent) end += unitSize(taken++);
  owed.assign(wire.substr(sent, end - sent));
  return taken;
}

}  // namespace kvl
