// The set-up program's answers: one field typed on one line, read at a fixed
// place on the screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kvl::setup {

// The answer in a typed line: blanks around it dropped, and an answer in double
// quotes taken without them. nullopt when the line is not one field (a comma
// outside double quotes, or text after the closing quote): "Redo from start".
std::optional<std::string> ParseAnswer(std::string_view line);

// Reads an answer at (row, col) in `color` with echo and backspace until Enter.
// An answer holds up to 255 characters; one longer than the rest of its row
// scrolls within the row, its end in view; at 255 the keys beep and row 24 says
// so until a key is taken away or Enter is pressed. A refused line is erased,
// "Redo from start" appears on row 24 (no screen of the program uses it) and the
// answer is read again at the same place; the message goes once one is taken.
std::string ReadAnswer(Platform& p, int row, int col, int color);

// A question: label and marker (see LabelAndMarker), then the answer in colour 9.
std::string Ask(Platform& p, int labelRow, std::string_view label, int markerRow, int markerCol);

// "ARE THESE CORRECT (Y/N)?" on `row`, asked until the answer in capitals is
// Y (true) or N (false); any other answer beeps and blanks the row's question.
bool Confirmed(Platform& p, int row);

}  // namespace kvl::setup
