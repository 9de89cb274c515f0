#include "door/startup.h"

#include "door/clock.h"
#include "door/config.h"
#include "door/dropfile.h"
#include "door/hotkeys.h"
#include "door/output.h"
#include "door/serial.h"
#include "door/text.h"

namespace kvl {

namespace {
void ApplyLocalDefaults(Door& d) {
  d.call.LocalMode = true;
  d.config.BbsKind = "2";
  d.config.BbsName = "Your Computer";
  d.caller.UserName = "SysOp";
  d.caller.ConnectText = "Local";
  d.caller.MinutesLeft = "999";
  SetupAnsiColors(d);
}
}  // namespace

bool IsLocalArgument(std::string_view argument) {
  std::size_t first = argument.find_first_not_of(' ');
  return first != std::string_view::npos && UpperCase(argument.substr(first)) == "LOCAL";
}

void StartUp(Door& d, const std::string& argument) {
  // The slots' local colours are fixed: the sysop sees them before the caller's
  // colour set-up, and for a caller who gets none (COM0, a mode other than GR/NG).
  SetupPlainColors(d);
  TextScreen& s = d.platform.Screen();
  s.SetWindow(1, TextScreen::kRows);
  s.ClearAll();
  std::size_t first = argument.find_first_not_of(' ');
  d.call.argument = first == std::string::npos ? "" : argument.substr(first);
  if (d.call.argument.empty()) {
    s.NewLine();
    s.Print("Invalid command line parameters.");
    s.NewLine();
    d.call.LocalMode = true;
  }
  SetLocalColor(d, 13, 0);
  if (IsLocalArgument(d.call.argument)) {
    ApplyLocalDefaults(d);
  } else {
    ReadConfig(d);
    ReadDropFile(d);
    if (d.caller.ComPort == "COM0:") {
      d.call.LocalMode = true;
      d.caller.ConnectText = "Local";
    } else {
      SetupCallerColors(d);
      OpenSerialLine(d);
      d.platform.StartCallerMode(d.options.callerMode, d.caller.GraphicsMode == "GR");
    }
  }
  InstallHotKeys(d);
  StartCallClock(d);
  d.call.CallEnd = d.call.CallStart + LeadingNumber(d.caller.MinutesLeft) * 60.0 - 60;
}

}  // namespace kvl
