#include "door/dropfile.h"

#include "door/config.h"
#include "door/door32.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/text.h"

namespace kvl {

namespace {
constexpr std::size_t kDropLines = 113;

std::string Line(const std::vector<std::string>& lines, std::size_t n) {
  return n >= 1 && n <= lines.size() ? lines[n - 1] : std::string();
}

// CALLINFO.BBS line 2 is a rate code read as a number ("03" is 3, an empty
// line 0); a code outside the table stays as it is.
std::string RateFromCode(const std::string& code) {
  static const char* kRates[] = {"2400", "300", "1200", "9600", "19200"};
  long n = LeadingNumber(code);
  if (n >= 0 && n <= 4) return kRates[n];
  return code;
}
}  // namespace

CallerInfo CallerFromDropFile(const std::vector<std::string>& lines, const std::string& bbsKind) {
  CallerInfo c;
  if (bbsKind == "1") {
    c.ComPort = Line(lines, 29) + ":";
    c.BaudRate = RateFromCode(Line(lines, 2));
    c.DataBits = Line(lines, 27);
    c.UserName = BlankControls(Line(lines, 1));
    c.MinutesLeft = Line(lines, 5);
    std::string mode = Line(lines, 6);
    c.GraphicsMode = mode == "MONO" ? "NG" : mode == "COLOR" ? "GR" : "";
  } else {
    c.ComPort = Line(lines, 1);
    c.BaudRate = Line(lines, 2);
    c.DataBits = Line(lines, 3);
    c.UserName = BlankControls(Line(lines, 10));
    c.MinutesLeft = Line(lines, 19);
    c.GraphicsMode = Line(lines, 20);
    c.ScreenLength = Line(lines, 21);
  }
  return c;
}

void ReadDropFile(Door& d) {
  std::string text;
  if (int code = d.platform.ReadFile(d.config.DropFilePath, text)) Fail(code, loc::kDropFileRead);
  std::vector<std::string> lines = SplitLines(text);
  if (lines.size() > kDropLines) lines.resize(kDropLines);  // only the first 29 are ever used
  // DOOR32.SYS is known by its name: KVL.CFG line 1 still picks the title line.
  d.caller = IsDoor32Path(d.config.DropFilePath) ? CallerFromDoor32(lines)
                                                 : CallerFromDropFile(lines, d.config.BbsKind);
}

}  // namespace kvl
