// Screen and keyboard helpers of the set-up program: text at a place in a
// colour, the bell, the wait for a key and the way the program stops early.
#pragma once

#include <string>
#include <string_view>

#include "platform/fail.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kvl::setup {

// Thrown to end the program before its last screen: a file that could not be
// written, or SIGTERM/SIGHUP. RunSetup catches it; the exit status stays 0.
struct SetupStopped {};
// Thrown by a key that leaves the program at once: Ctrl-C, Ctrl-\ or Esc. RunSetup
// catches it and returns kQuitStatus.
struct SetupQuit {};
constexpr int kQuitStatus = 130;  // as a shell reports a program ended by Ctrl-C

// The background is black everywhere but in the closing banner's last line.
void PutAt(Platform& p, int row, int col, int color, std::string_view text);
// `count` blanks from (row, col), in the screen's current colour.
void Blank(Platform& p, int row, int col, int count);
void Beep(Platform& p);

// A question's or a summary's label at column 5 in colour 10 and its marker
// "===>" in colour 15; the answer or value goes five columns after the marker.
void LabelAndMarker(Platform& p, int labelRow, std::string_view label, int markerRow,
                    int markerCol);
// A summary line: label, marker and the value in colour 9, all on one row; a
// value too long for the row shows its beginning and "...".
void ShowItem(Platform& p, int row, std::string_view label, int markerCol, std::string_view value);

// The next key, waiting without a busy loop (each Wait shows the screen); a key that
// leaves the program throws SetupQuit unless `mayQuit` is false.
Key NextKey(Platform& p, bool mayQuit = true);
void WaitForKey(Platform& p);
// "Press any key to continue..." on row 22, then the wait (see NextKey).
void PressAnyKey(Platform& p, bool mayQuit = true);

// Replaces `name` in the current folder; a failure is reported on screen, the
// sysop presses a key and the program stops (files written before stay).
void WriteOrStop(Platform& p, const std::string& name, std::string_view content);

}  // namespace kvl::setup
