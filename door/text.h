// Numbers and names as screen text.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"  // numbers, money, names, centring

namespace kvl {

std::string PadRight(std::string_view t, std::size_t w);
// Decimal text with one leading blank for zero or more, "-" when negative.
std::string SignedNumberText(double x);
// The leading number of a text, leading blanks skipped; 0 when there is none.
long LeadingNumber(std::string_view t);

}  // namespace kvl
