#include "door/serial.h"

#include "door/door32.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/text.h"

namespace kvl {

namespace {

std::string RateText(const std::string& baud) {
  long rate = LeadingNumber(baud);
  for (long known : {2400L, 300L, 1200L, 9600L, 19200L})
    if (rate == known) return NumberText(static_cast<double>(rate));
  return "";
}
}  // namespace

void RemapCom2Base(Door& d) {
  d.serial.SavedCom2Base[0] = d.platform.BiosByte(2);
  d.serial.SavedCom2Base[1] = d.platform.BiosByte(3);
  if (d.serial.SavedCom2Base[0] != 248) d.platform.SetBiosByte(2, 248);
  if (d.serial.SavedCom2Base[1] != 2) d.platform.SetBiosByte(3, 2);
}

void RestoreCom2Base(Door& d) {
  if (d.caller.ComPort != "COM2:") return;
  if (d.serial.SavedCom2Base[0] != 248) d.platform.SetBiosByte(2, d.serial.SavedCom2Base[0]);
  if (d.serial.SavedCom2Base[1] != 2) d.platform.SetBiosByte(3, d.serial.SavedCom2Base[1]);
}

void OpenSerialLine(Door& d) {
  const std::string& port = d.caller.ComPort;
  if (port == "COM2:") {
    d.serial.ModemControlPort = 764;
    d.serial.ModemStatusPort = 766;
    RemapCom2Base(d);
  } else if (port.size() == 5 && port.compare(0, 3, "COM") == 0 && port[3] >= '1' &&
             port[3] <= '8' && port[4] == ':') {
    // COM3 to COM8 have no known registers: they are watched as COM1 is.
    d.serial.ModemControlPort = 1020;
    d.serial.ModemStatusPort = 1022;
  }
  d.serial.rateText = RateText(d.caller.BaudRate);
  d.config.LockedRate = UpperCase(d.config.LockedRate);
  if (d.config.LockedRate == "NO") d.config.LockedRate = d.serial.rateText;
  if (d.caller.GraphicsMode == "GR")
    SetupAnsiColors(d);
  else if (d.caller.GraphicsMode == "NG")
    SetupPlainColors(d);
  if (d.caller.DataBits == "8")
    d.serial.parityText = ",N,8,1,CS,DS,CD";
  else if (d.caller.DataBits == "7")
    d.serial.parityText = ",E,7,1,CS,DS,CD";
  else
    d.serial.parityText.clear();
  d.caller.ConnectText = d.serial.rateText;
  d.serial.SerialSettings = port + d.config.LockedRate + d.serial.parityText;
  if (OpenDoor32Line(d)) return;  // the line the BBS left open, not a port
  if (int code = d.platform.OpenLine(d.serial.SerialSettings)) Fail(code, loc::kSerialOpen);
}

void WaitForClearToSend(Door& d) {
  if (d.call.LocalMode || d.serial.InErrorHandler || !d.platform.LineOpen()) return;
  double deadline = d.platform.Monotonic() + kClearToSendLimit;
  while (!(d.platform.ModemStatus() & modem::kCts)) {
    // A caller who hangs up while the modem holds CTS low is gone, not stuck.
    if (!(d.platform.ModemStatus() & modem::kDcd) || d.platform.HangupRequested())
      CarrierLostExit(d);
    if (d.platform.Monotonic() > deadline) Fail(fail::kDeviceTimeout, loc::kClearToSend);
    d.platform.Sleep(0.01);
  }
}

}  // namespace kvl
