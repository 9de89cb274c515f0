// Numbers and names as screen text.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"  // UpperCase, CenterText

namespace kvl {

std::string NumberText(double x);
// Appends NumberText(n) to `out` without a string of its own: escapes are built per call.
void AppendNumberText(std::string& out, int n);
std::string GroupThousands(std::string_view t);
std::string FormatMoney(double x);
std::string PadRight(std::string_view t, std::size_t w);
// Decimal text with one leading blank for zero or more, "-" when negative.
std::string SignedNumberText(double x);
// A caller's name as other callers may be sent it: every control byte (0 to 31,
// 127) a blank, so no escape sequence or Ctrl-Z rides along; CP437 letters stay.
std::string BlankControls(std::string_view name);
// The leading number of a text, leading blanks skipped; 0 when there is none.
long LeadingNumber(std::string_view t);
// A text file's text without the Ctrl-Z bytes a DOS editor leaves at its very end;
// a Ctrl-Z with anything after it is a byte like any other.
std::string_view WithoutDosEndOfFile(std::string_view t);

}  // namespace kvl
