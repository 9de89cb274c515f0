#include "door/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "door/exits.h"
#include "door/output.h"
#include "door/serial.h"
#include "door/text.h"

namespace kvl {

std::string DateText(Door& d) {
  DateTime t = d.platform.Now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return buf;
}

std::string TimeText(Door& d) {
  DateTime t = d.platform.Now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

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

int SecondsSinceMidnight(Door& d) {
  DateTime t = d.platform.Now();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

void StartCallClock(Door& d) {
  DateTime t = d.platform.Now();
  double now = t.hour * 3600 + t.minute * 60 + t.second;
  d.call.CallStart = now;
  d.call.clockBase = now + t.fraction - d.platform.Monotonic();
  d.call.clockStarted = true;
}

double CallClock(Door& d) {
  if (!d.call.clockStarted) return SecondsSinceMidnight(d);
  return std::floor(d.call.clockBase + d.platform.Monotonic());
}

int MinutesRemaining(Door& d) { return MinutesRemaining(d, CallClock(d)); }

int MinutesRemaining(Door& d, double now) {
  return static_cast<int>(std::floor((d.call.CallEnd - now) / 60));
}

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

void CheckTimeLimit(Door& d, double now) {
  if (!d.call.clockStarted || now <= d.call.CallEnd) return;
  SetColor(d, slot::kLightRed, std::string(d.out.text));
  LocalWrite(d, "TIME LIMIT EXCEEDED!");
  LocalNewLine(d);
  FlushToCaller(d);
  SendToCaller(d, "TIME LIMIT EXCEEDED!\r");
  FlushToCaller(d, Flush::kQuiet);
  TimeLimitExit(d);
}

void WarnTimeLeft(Door& d, double now) {
  if (!d.call.clockStarted || now <= d.call.CallEnd - 180) return;
  int m = MinutesRemaining(d, now);
  if (m == d.clock.LastWarnedMinutes) return;
  std::string warning = "** You have" + SignedNumberText(m) + " minutes remaining! **";
  LocalWrite(d, warning);
  LocalNewLine(d);
  d.clock.LastWarnedMinutes = m;
  SendToCaller(d, warning + "\n\a");
  SendBuffer(d);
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
