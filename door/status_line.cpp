#include "door/status_line.h"

#include <algorithm>

#include "door/clock.h"
#include "door/output.h"
#include "door/text.h"

namespace kvl {

namespace {
constexpr int kStatusFg = 1, kStatusBg = 15;
// A row's width of blanks but the last column, drawn at every clear screen.
const std::string kRowOfBlanks(79, ' ');

// Writes blanks up to `col` (1 to 80); a column left of the cursor is reached on the
// next row.
void AdvanceTo(TextScreen& s, int col) {
  int at = s.WrapPending() ? TextScreen::kCols + 1 : s.Col();
  int blanks = col >= at ? col - at : TextScreen::kCols + 1 - at + col - 1;
  for (int n; blanks > 0; blanks -= n) {
    n = std::min(blanks, static_cast<int>(kRowOfBlanks.size()));
    s.Print(std::string_view(kRowOfBlanks).substr(0, static_cast<std::size_t>(n)));
  }
}
}  // namespace

void UpdateMinutesLeft(Door& d, double now) {
  if (!d.call.clockStarted) return;
  // Asked at every line the door sends: the figure is only formatted when it changes.
  int minutes = MinutesRemaining(d, now);
  if (minutes == d.clock.lastShownValue && !d.clock.LastShownMinutes.empty()) return;
  TextScreen& s = d.platform.Screen();
  TextScreen::Place at = s.Cursor();
  s.SetWindow(1, 24);
  s.Locate(24, 76);
  s.ShowCursor(false);
  s.SetColor(kStatusFg, kStatusBg);
  s.Print("     ");
  s.Locate(24, 76);
  std::string shown = SignedNumberText(minutes);
  s.Print(shown);
  s.SetWindow(1, 23);
  s.Restore(at);
  s.ShowCursor(true);
  d.clock.LastShownMinutes = shown;
  d.clock.lastShownValue = minutes;
  s.SetColor(14, 0);
}

namespace {
// The whole screen cleared in its colour of the moment and the two status rows drawn.
void DrawStatusRows(Door& d, TextScreen& s, const std::string& heading) {
  s.ClearAll();
  s.Locate(24, 1);
  s.ShowCursor(false);
  s.SetColor(kStatusFg, kStatusBg);
  s.Print(kRowOfBlanks);
  int c = (79 - static_cast<int>(heading.size())) / 2;
  s.Locate(24, 2);
  s.Print(d.caller.UserName);
  if (s.Col() > c) c = s.Col() + 1;
  AdvanceTo(s, c);
  s.Print(heading);
  AdvanceTo(s, 60);
  s.Print("(" + d.caller.ConnectText + ")");
  AdvanceTo(s, 76);
  s.Print(d.clock.LastShownMinutes + " ");
  if (s.Row() < TextScreen::kRows) s.NewLine();  // never scroll the status rows away
  s.Locate(25, 1);
  s.SetColor(kStatusFg, kStatusBg);
  s.Print(kRowOfBlanks);
  s.Locate(25, 2);
  s.Print("[F7]=Chat On");
  s.Locate(25, 61);
  s.Print("[F10]=Return to BBS ");
  s.Locate(24, 80);
  s.Print(" ");
}
}  // namespace

void DrawStatusLine(Door& d) {
  TextScreen& s = d.platform.Screen();
  s.SetWindow(1, 25);
  d.clock.lastShownValue = MinutesRemaining(d);
  d.clock.LastShownMinutes = SignedNumberText(d.clock.lastShownValue);
  DrawStatusRows(d, s, d.call.title + " " + d.call.version);
  s.SetWindow(1, 23);
  SetColor(d, slot::kYellow, kRowOfBlanks);
  SendText(d, "");
  s.Locate(1, 1);
  s.ShowCursor(true);
}

}  // namespace kvl
