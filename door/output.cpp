#include "door/output.h"

#include "door/clock.h"
#include "door/exits.h"
#include "door/hotkeys.h"
#include "door/input.h"
#include "door/locations.h"
#include "door/serial.h"
#include "door/status_line.h"
#include "door/text.h"

namespace kvl {

namespace {

struct SlotDef {
  int fg, bg;
  const char* ansi;
};

constexpr SlotDef kSlots[33] = {
    {7, 0, ""},           {1, 0, "[0;34;40m"},  {2, 0, "[0;32;40m"},  {3, 0, "[0;36;40m"},
    {4, 0, "[0;31;40m"},  {5, 0, "[0;35;40m"},  {6, 0, "[0;33;40m"},  {7, 0, "[0;37;40m"},
    {8, 0, "[1;30;40m"},  {9, 0, "[1;34;40m"},  {10, 0, "[1;32;40m"}, {11, 0, "[1;36;40m"},
    {12, 0, "[1;31;40m"}, {13, 0, "[1;35;40m"}, {14, 0, "[1;33;40m"}, {15, 0, "[1;37;40m"},
    {4, 7, "[0;31;47m"},  {0, 7, "[0;30;47m"},  {4, 3, "[0;31;46m"},  {2, 3, "[0;32;46m"},
    {1, 3, "[0;34;46m"},  {14, 3, "[1;33;46m"}, {8, 3, "[1;40;46m"},  {8, 1, "[1;40;34m"},
    {8, 2, "[1;40;32m"},  {20, 0, "[5;31;40m"}, {18, 0, "[5;32;40m"}, {8, 7, "[1;30;47m"},
    {8, 4, "[1;40;41m"},  {6, 3, "[0;33;46m"},  {6, 7, "[0;33;47m"},  {15, 6, "[1;37;43m"},
    {1, 7, "[0;34;47m"},
};

void SetSlots(Door& d, bool ansi) {
  d.out.EscapePrefix = ansi ? "\x1b" : "";
  for (int i = 1; i <= 32; ++i) {
    d.out.ColorTable[i].fg = kSlots[i].fg;
    d.out.ColorTable[i].bg = kSlots[i].bg;
    d.out.ColorTable[i].remote = ansi ? std::string("\x1b") + kSlots[i].ansi : "";
  }
}

// Every screen fits below this; longer runs of output go out in pieces of about this size.
constexpr std::size_t kGatherLimit = 4096;

// The bytes of one operation are gathered whole before the buffer may be written.
bool Gathering(Door& d) { return !d.call.LocalMode && d.platform.LineOpen(); }
// True when it wrote, which may have waited for the line.
bool FlushWhenFull(Door& d) {
  if (d.out.toCaller.size() < kGatherLimit) return false;
  FlushToCaller(d);
  return true;
}

int PagerLimit(Door& d) {
  if (d.call.LocalMode) return 21;
  return static_cast<int>(LeadingNumber(d.caller.ScreenLength)) - 2;
}

}  // namespace

void SetupAnsiColors(Door& d) { SetSlots(d, true); }
void SetupPlainColors(Door& d) { SetSlots(d, false); }

void SendToCaller(Door& d, std::string_view bytes) {
  if (!Gathering(d)) return;
  d.out.toCaller.append(bytes);
  FlushWhenFull(d);
}

void DropGathered(Door& d) { d.out.toCaller.clear(); }

void FlushToCaller(Door& d, Flush how) {
  std::string& out = d.out.toCaller;
  if (out.empty()) return;
  if (d.call.LocalMode || !d.platform.LineOpen()) {
    out.clear();
    return;
  }
  bool quiet = how == Flush::kQuiet || d.serial.InErrorHandler;
  // A caller who hung up while the bytes waited here is gone, not slow.
  if (how == Flush::kWait) CheckCarrier(d);
  double lastProgress = d.platform.Monotonic();
  while (!out.empty()) {
    if (!quiet) {
      try {
        WaitForClearToSend(d);
      } catch (const DoorFailure&) {
        out.clear();  // a minute of clear-to-send low: what waited is not sent
        d.serial.lineStalled = true;
        throw;
      }
    }
    std::size_t taken = d.platform.LineWrite(out);
    if (taken > 0) {
      out.erase(0, taken);
      lastProgress = d.platform.Monotonic();
      continue;
    }
    // The line is full: the caller takes nothing for now.
    if (quiet && (d.serial.lineStalled || d.platform.HangupRequested())) break;
    if (how == Flush::kWait) CheckCarrier(d);
    if (d.platform.Monotonic() - lastProgress > kClearToSendLimit) {
      out.clear();
      d.serial.lineStalled = true;
      if (quiet) return;
      Fail(fail::kDeviceTimeout, loc::kClearToSend);
    }
    if (!quiet) {
      // The sysop's keys while the line drains, as at every output operation: F10 sends
      // the caller back now (the rest is never sent), a chat comes before the rest.
      std::string rest;
      rest.swap(out);
      PollHotKeys(d);
      out.append(rest);
    }
    d.platform.LineAwaitRoom(0.05);
  }
  out.clear();
  // A caller who hung up as the bytes went is noticed here, as after any write.
  if (how == Flush::kWait) CheckCarrier(d);
}

void SetupCallerColors(Door& d) {
  if (d.caller.GraphicsMode == "GR")
    SetupAnsiColors(d);
  else if (d.caller.GraphicsMode == "NG")
    SetupPlainColors(d);
}

void SendText(Door& d, std::string_view text) {
  d.out.text.assign(text.data(), text.size());
  SendBuffer(d);
}

void SendBuffer(Door& d) {
  // Nothing pending on the platform: the hot keys and the carrier have nothing to show.
  const bool quiet = d.platform.OutputQuiet(d.platform.Monotonic());
  if (!quiet) PollHotKeys(d);
  const bool timed = d.call.clockStarted;
  if (timed) UpdateMinutesLeft(d, CallClock(d));
  bool waited = false;
  bool endLine = !d.out.StayOnLine;
  d.out.StayOnLine = false;
  if (endLine) ++d.out.LineCounter;
  LocalWrite(d, d.out.text);
  if (endLine) LocalNewLine(d);
  if (!d.call.LocalMode) {
    // The pieces of one operation go out after one clear-to-send wait, in one write.
    bool gather = Gathering(d);
    if (gather) {
      std::string& out = d.out.toCaller;
      out += d.out.PendingEscape;
      out += d.out.text;
      if (endLine) out += "\r\n";
    }
    d.out.PendingEscape.clear();  // gone out: a flush that polls the hot keys may send again
    if (gather) waited = FlushWhenFull(d);
    if (!quiet || waited) CheckCarrier(d);
  }
  d.out.PendingEscape.clear();
  if (d.out.LineCounter == PagerLimit(d)) MorePrompt(d);
  if (timed) {
    double now = CallClock(d);
    CheckTimeLimit(d, now);
    WarnTimeLeft(d, now);
  }
  d.out.text.clear();
  d.out.StayOnLine = false;
}

void SetColor(Door& d, int slot, std::string_view text) {
  d.out.text.assign(text.data(), text.size());
  const bool quiet = d.platform.OutputQuiet(d.platform.Monotonic());
  if (!quiet) PollHotKeys(d);
  const ColorSlot& c = d.out.ColorTable[slot >= 1 && slot <= 32 ? slot : 15];
  SetLocalColor(d, c.fg, c.bg);
  d.out.PendingEscape.assign(c.remote);
  LocalWrite(d, d.out.text);
  if (!quiet) CheckCarrier(d);
  if (Gathering(d)) {
    d.out.toCaller += d.out.PendingEscape;
    d.out.toCaller += d.out.text;
    FlushWhenFull(d);
  }
  d.out.text.clear();
  d.out.PendingEscape.clear();
}

namespace {
void Goto(Door& d, int row, int col, std::string_view prefix) {
  std::string& e = d.out.PendingEscape;
  e.assign(prefix);
  e += '[';
  AppendNumberText(e, row);
  e += ';';
  AppendNumberText(e, col);
  e += 'H';
  d.out.StayOnLine = true;
  SendText(d, "");
  d.platform.Screen().Locate(row, col);
}
}  // namespace

void GotoXY(Door& d, int row, int col) { Goto(d, row, col, d.out.EscapePrefix); }
void GotoXYEsc(Door& d, int row, int col) { Goto(d, row, col, "\x1b"); }

void BlankRow(Door& d, int row, int col, int width) {
  GotoXY(d, row, col);
  d.out.text.assign(static_cast<std::size_t>(width), ' ');
  SendBuffer(d);
}

void ClearScreen(Door& d) {
  SendText(d, "\f");
  DrawStatusLine(d);
}

void KeyPrompt(Door& d, int textSlot, int keySlot, std::initializer_list<std::string_view> pieces) {
  bool key = false;
  for (std::string_view piece : pieces) {
    SetColor(d, key ? keySlot : textSlot, piece);
    key = !key;
  }
}

void Beep(Door& d) {
  d.out.PendingEscape = "\a";
  SendText(d, "");
}

void StartFixedScreen(Door& d) {
  d.out.NonStop = true;
  d.out.LineCounter = 0;
}

void CountLine(Door& d) { ++d.out.LineCounter; }

void PageAfter(Door& d, int lines) {
  if (d.out.LineCounter <= lines) return;
  d.out.NonStop = false;
  MorePrompt(d);
}

void SetCallerColor(Door& d, int slot, std::string escape) {
  if (slot >= 1 && slot <= 32) d.out.ColorTable[slot].remote = std::move(escape);
}

void MorePrompt(Door& d) {
  if (!d.out.NonStop && !d.out.inMorePrompt) {
    d.out.inMorePrompt = true;
    SendText(d, "");
    for (;;) {
      KeyPrompt(d, slot::kWhite, slot::kLightGreen,
                {"More: (", "Enter", ") or (", "C", ")ontinue, or (", "N", ")onstop? "});
      std::string answer = ReadLine(d);
      std::string last = answer.empty() ? "" : UpperCase(answer.substr(answer.size() - 1));
      if (last == "N") d.out.NonStop = true;
      if (last.empty() || last == "C" || last == "N") break;
    }
    d.out.inMorePrompt = false;
  }
  d.out.LineCounter = 0;
}

}  // namespace kvl
