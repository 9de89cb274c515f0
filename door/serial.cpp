#include "door/serial.h"

#include "door/door32.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/text.h"

namespace kvl {

namespace {

std::string RateText(const std::string& baud) {
  long rate = LeadingNumber(baud);
  for (long known : kLineRates)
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
  if (port == "COM2:") RemapCom2Base(d);
  d.serial.rateText = RateText(d.caller.BaudRate);
  // A locked rate is the one the modem keeps to the computer; "NO" is the caller's.
  std::string rate = UpperCase(d.config.LockedRate);
  if (rate == "NO") rate = d.serial.rateText;
  if (d.caller.DataBits == "8")
    d.serial.parityText = ",N,8,1,CS,DS,CD";
  else if (d.caller.DataBits == "7")
    d.serial.parityText = ",E,7,1,CS,DS,CD";
  else
    d.serial.parityText.clear();
  d.caller.ConnectText = d.serial.rateText;
  d.serial.SerialSettings = port + rate + d.serial.parityText;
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
