#include "door/dropfile.h"

#include "door/config.h"
#include "door/door32.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/serial.h"
#include "door/text.h"

namespace kvl {

namespace {
constexpr std::size_t kDropLines = 113;

// CALLINFO.BBS line 2 is a rate code read as a number ("03" is 3, an empty
// line 0); a code outside the table stays as it is.
std::string RateFromCode(const std::string& code) {
  long n = LeadingNumber(code);
  if (n >= 0 && n < static_cast<long>(kLineRates.size()))
    return NumberText(static_cast<double>(kLineRates[n]));
  return code;
}
}  // namespace

CallerInfo CallerFromDropFile(const std::vector<std::string>& lines, const std::string& bbsKind) {
  CallerInfo c;
  if (bbsKind == "1") {
    c.ComPort = LineAt(lines, 29) + ":";
    c.BaudRate = RateFromCode(LineAt(lines, 2));
    c.DataBits = LineAt(lines, 27);
    c.UserName = BlankControls(LineAt(lines, 1));
    c.MinutesLeft = LineAt(lines, 5);
    std::string mode = LineAt(lines, 6);
    c.GraphicsMode = mode == "MONO" ? "NG" : mode == "COLOR" ? "GR" : "";
  } else {
    c.ComPort = LineAt(lines, 1);
    c.BaudRate = LineAt(lines, 2);
    c.DataBits = LineAt(lines, 3);
    c.UserName = BlankControls(LineAt(lines, 10));
    c.MinutesLeft = LineAt(lines, 19);
    c.GraphicsMode = LineAt(lines, 20);
    c.ScreenLength = LineAt(lines, 21);
  }
  return c;
}

void ReadDropFile(Door& d) {
  std::string text;
  if (int code = d.platform.ReadFile(d.config.DropFilePath, text)) Fail(code, loc::kDropFileRead);
  std::vector<std::string> lines = SplitLines(text);
  if (lines.size() > kDropLines) lines.resize(kDropLines);  // a longer file reads as cut here
  // DOOR32.SYS is known by its name: KVL.CFG line 1 still picks the title line.
  d.caller = IsDoor32Path(d.config.DropFilePath) ? CallerFromDoor32(lines)
                                                 : CallerFromDropFile(lines, d.config.BbsKind);
}

}  // namespace kvl
