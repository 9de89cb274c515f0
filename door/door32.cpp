#include "door/door32.h"

#include "door/config.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/text.h"

namespace kvl {

namespace {

// A whole decimal number up to a thousand million, blanks around it allowed; -1 for
// anything else.
int FieldNumber(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos || text[first] == '-') return -1;
  std::size_t last = text.find_last_not_of(" \t");
  long long value = 0;
  if (!WholeNumber(std::string_view(text).substr(first, last - first + 1), value) ||
      value > 1'000'000'000)
    return -1;
  return static_cast<int>(value);
}

}  // namespace

bool IsDoor32Path(const std::string& dropFilePath) {
  std::size_t slash = dropFilePath.find_last_of("/\\");
  std::string name = slash == std::string::npos ? dropFilePath : dropFilePath.substr(slash + 1);
  return UpperCase(name) == "DOOR32.SYS";
}

CallerInfo CallerFromDoor32(const std::vector<std::string>& lines) {
  CallerInfo c;
  int commType = FieldNumber(LineAt(lines, 1));
  if (commType == 0) {
    c.ComPort = "COM0:";
  } else {
    // Serial or telnet, the modem lines are watched as COM1's; an unknown comm
    // type is no line the door can use, as a garbled handle is not.
    c.ComPort = "COM1:";
    c.lineKind = commType == 2 ? Platform::HandleKind::kTelnet : Platform::HandleKind::kSerial;
    int handle = FieldNumber(LineAt(lines, 2));
    c.lineHandle = (commType == 1 || commType == 2) && handle >= 0 ? handle : kUnusableLineHandle;
  }
  c.BaudRate = LineAt(lines, 3);
  c.DataBits = "8";
  c.UserName = BlankControls(LineAt(lines, 6));
  c.MinutesLeft = LineAt(lines, 9);
  c.GraphicsMode = LeadingNumber(LineAt(lines, 10)) >= 1 ? "GR" : "NG";
  return c;
}

bool OpenDoor32Line(Door& d) {
  int handle = d.caller.lineHandle;
  if (handle == -1) return false;
  Platform::HandleKind kind = d.caller.lineKind;
  if (kind == Platform::HandleKind::kTelnet && d.options.webSocket)
    kind = Platform::HandleKind::kWebSocket;
  int code = handle >= 0 ? d.platform.OpenHandle(handle, kind) : fail::kBadFileNameOrNumber;
  if (code != 0) Fail(code, loc::kDropFileHandle);
  // A socket has no rate, and today's serial rates go past the five the door names.
  if (d.caller.lineKind == Platform::HandleKind::kTelnet)
    d.caller.ConnectText = "Telnet";
  else if (d.caller.ConnectText.empty())
    d.caller.ConnectText = d.caller.BaudRate;
  return true;
}

}  // namespace kvl
