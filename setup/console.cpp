#include "setup/console.h"

namespace kvl::setup {

void PutAt(Platform& p, int row, int col, int color, std::string_view text) {
  TextScreen& s = p.Screen();
  s.Locate(row, col);
  s.SetColor(color, 0);
  s.Print(text);
}

void Blank(Platform& p, int row, int col, int count) {
  TextScreen& s = p.Screen();
  s.Locate(row, col);
  s.Print(std::string(count, ' '));
}

void Beep(Platform& p) { p.Screen().PrintByte(7); }

void LabelAndMarker(Platform& p, int labelRow, std::string_view label, int markerRow,
                    int markerCol) {
  PutAt(p, labelRow, 5, 10, label);
  PutAt(p, markerRow, markerCol, 15, "===>");
}

void ShowItem(Platform& p, int row, std::string_view label, int markerCol, std::string_view value) {
  LabelAndMarker(p, row, label, row, markerCol);
  // A value longer than its row shows its beginning and "..." for the rest.
  const std::size_t room = static_cast<std::size_t>(TextScreen::kCols - (markerCol + 5) + 1);
  if (value.size() > room) {
    PutAt(p, row, markerCol + 5, 9, std::string(value.substr(0, room - 3)) + "...");
    return;
  }
  PutAt(p, row, markerCol + 5, 9, value);
}

Key NextKey(Platform& p, bool mayQuit) {
  constexpr unsigned char kCtrlC = 3, kEsc = 27, kCtrlBackslash = 28;
  for (;;) {
    if (p.HangupRequested()) throw SetupStopped{};
    if (auto key = p.ReadKey()) {
      if (mayQuit && !key->extended &&
          (key->code == kCtrlC || key->code == kEsc || key->code == kCtrlBackslash))
        throw SetupQuit{};
      return *key;
    }
    p.Wait(0.25);
  }
}

void WaitForKey(Platform& p) { NextKey(p); }

void PressAnyKey(Platform& p, bool mayQuit) {
  PutAt(p, 22, 1, 15, "Press ");
  PutAt(p, 22, 7, 10, "any key ");
  PutAt(p, 22, 15, 15, "to continue");
  PutAt(p, 22, 26, 9, "...");
  NextKey(p, mayQuit);
}

void WriteOrStop(Platform& p, const std::string& name, std::string_view content) {
  int code = p.ReplaceFile(name, content);
  if (code == 0) return;
  PutAt(p, 14, 5, 12,
        "Cannot write " + name + ": " + FailureText(code) + " (" + std::to_string(code) + ")");
  PressAnyKey(p);
  throw SetupStopped{};
}

}  // namespace kvl::setup
