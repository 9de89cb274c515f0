// Text helpers the door, the set-up program, the score file and the platform share.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

std::string NumberText(double x);
// Appends NumberText(n) to `out` without a string of its own: escapes are built per call.
void AppendNumberText(std::string& out, int n);
std::string GroupThousands(std::string_view t);
std::string FormatMoney(double x);
// A caller's name as other callers may be sent it: every control byte (0 to 31,
// 127) a blank, so no escape sequence or Ctrl-Z rides along; CP437 letters stay.
std::string BlankControls(std::string_view name);
void BlankControlsInPlace(std::string& name);
// [-] digits, at most 15 of them (exact in a double), and nothing else: true and the
// value in `out`; false for anything else.
bool WholeNumber(std::string_view s, long long& out);
// A text file's text without the Ctrl-Z bytes a DOS editor leaves at its very end;
// a Ctrl-Z with anything after it is a byte like any other.
std::string_view WithoutDosEndOfFile(std::string_view t);
// Letters a to z as A to Z; every other byte unchanged.
std::string UpperCase(std::string_view t);
// Letters A to Z as a to z; every other byte unchanged.
std::string LowerCase(std::string_view t);
// Equal texts when ASCII letters are compared without regard to case.
bool SameIgnoringCase(std::string_view a, std::string_view b);
// The text preceded by the blanks that centre it on 80 columns, an exact half
// going to the even count; a text of 79 or more characters unchanged.
std::string CenterText(std::string_view t);

// The goblet of the credits and of the set-up program's last screen, every row
// centred on column 40: bowl, stem and foot in CP437 blocks. Rows from 0.
struct GobletPiece {
  int row, col;
  const char* bytes;
};
inline constexpr GobletPiece kGoblet[] = {
    {0, 33, "\xDB             \xDB"},
    {1, 33, "\xDB             \xDB"},
    {2, 34, "\xDB           \xDB"},
    {3, 35, "\xDB         \xDB"},
    {4, 36, "\xDB       \xDB"},
    {5, 37, "\xDB\xDC\xDC \xDC\xDC\xDB"},
    {6, 39, "\xDB \xDB"},
    {7, 39, "\xDB \xDB"},
    {8, 39, "\xDB \xDB"},
    {9, 37, "\xDC\xDF   \xDF\xDC"},
    {10, 35, "\xDC\xDF       \xDF\xDC"},
    {11, 34, "\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF"},
};

}  // namespace kvl
