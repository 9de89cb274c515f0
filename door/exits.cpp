#include "door/exits.h"

#include <cstdio>
#include <new>

#include "door/clock.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/serial.h"
#include "door/text.h"

namespace kvl {

namespace {

std::string NumberItem(double x) { return SignedNumberText(x) + " "; }

void RestoreCom2IfUsed(Door& d) {
  if (d.caller.ComPort == "COM2:") RestoreCom2Base(d);
}

}  // namespace

void Fail(int code, int location) { throw DoorFailure{code, location}; }

void CloseKeepingDtr(Door& d, bool readBeforeClose) {
  // The closing lines go out first; after the time limit nothing waits or looks at the
  // carrier (the error handler waits for nothing either, but notices a hang-up).
  FlushToCaller(d, readBeforeClose && !d.serial.InErrorHandler ? Flush::kQuiet : Flush::kWait);
  // The door holds no file open between operations; only the line is left.
  if (!d.call.LocalMode && d.platform.LineOpen()) d.platform.CloseLineKeepingDtr(readBeforeClose);
}

void CheckCarrier(Door& d) {
  if (d.platform.HangupRequested()) CarrierLostExit(d);
  if (d.call.LocalMode) return;
  int look = d.platform.CarrierLook(d.serial.lineStalled);
  if (look == Platform::kLineClosed) return;
  if ((look & Platform::kLineStalled) && !d.serial.lineStalled) {
    d.serial.lineStalled = true;
    Fail(fail::kDeviceTimeout, loc::kClearToSend);
  }
  if (look & modem::kDcd) return;
  CarrierLostExit(d);
}

void CarrierLostExit(Door& d) {
  DropGathered(d);
  TextScreen& s = d.platform.Screen();
  s.SetWindow(1, 25);
  s.ClearAll();
  int n = (51 - static_cast<int>(d.config.BbsName.size())) / 2;
  if (n < 1) n = 1;  // a long BBS name starts at the left edge
  for (int i = 0; i < 4; ++i) s.NewLine();
  s.SetColor(12, 0);
  s.Print(std::string(n - 1, ' '));
  s.Print("Carrier Dropped - Returning to " + d.config.BbsName);
  s.NewLine();
  CloseKeepingDtr(d, false);
  throw CallEnded{};
}

void ReturnToBbs(Door& d) {
  d.out.LineCounter = 1;
  SendBuffer(d);
  SetColor(d, slot::kWhite, "\xAE ");
  SetColor(d, slot::kLightBlue, "Closing Door and Returning to ");
  SetColor(d, slot::kLightRed, "BBS");
  SetColor(d, slot::kLightBlue, " ....");
  SetColor(d, slot::kWhite, " \xAF");
  SendText(d, "");
  CloseKeepingDtr(d, false);
  RestoreCom2IfUsed(d);
  throw CallEnded{};
}

void TimeLimitExit(Door& d) {
  CloseKeepingDtr(d, true);
  RestoreCom2IfUsed(d);
  throw CallEnded{};
}

namespace {

// Where a failure arose, for the sysop's report, and whether a file operation (or the
// line's opening) failed there, so that the system's own words tell the cause.
struct Place {
  const char* text;
  bool systemCause;
};
Place PlaceOf(int location) {
  switch (location) {
    case loc::kConfigRead:
      return {"reading KVL.CFG", true};
    case loc::kConfigShort:
      return {"KVL.CFG has fewer than six lines", false};
    case loc::kDropFileRead:
      return {"reading the drop file", true};
    case loc::kDropFileHandle:
      return {"the DOOR32.SYS handle is no usable line", false};
    case loc::kSerialOpen:
      return {"opening the caller's line", true};
    case loc::kClearToSend:
      return {"no clear-to-send, or no byte taken, for a minute", false};
    case loc::kScoreRead:
      return {"reading KVL.SCO", true};
    case loc::kScoreParse:
      return {"KVL.SCO is cut short or garbled", false};
    case loc::kConfigReread:
      return {"reading KVL.CFG again for the bulletin paths", true};
    case loc::kScoreLock:
      return {"the lock beside KVL.SCO", true};
    case loc::kScoreReread:
      return {"reading KVL.SCO again when saving", true};
    case loc::kScoreWrite:
      return {"writing KVL.SCO", true};
    case loc::kInstructionsRead:
      return {"reading KVL.TXT", true};
    case loc::kColorBulletin:
      return {"writing the colour bulletin", true};
    case loc::kPlainBulletin:
      return {"writing the plain bulletin", true};
    case loc::kOutOfMemory:
      return {"out of memory", false};
    default:
      return {"the door", false};
  }
}

}  // namespace

void LogFailure(Door& d, int code, int location) {
  // Asked first: the append to DPERR.LOG is a file operation of its own.
  const Place place = PlaceOf(location);
  std::string cause = place.systemCause ? d.platform.FailureCause() : "";
  if (cause.empty()) cause = FailureText(code);
  d.platform.ReportFailure(d.call.title + " ERROR " + std::to_string(code) + " at line " +
                           std::to_string(location) + " (" + place.text + "): " + cause);
  std::string log = d.call.title + " ERROR" + NumberItem(code) + "at line" + NumberItem(location) +
                    "on " + DateText(d) + " at " + TimeText(d) + "\r\n";
  d.platform.AppendFile("DPERR.LOG", log);  // a log that cannot be written is passed over
}

void ErrorHandler(Door& d, const DoorFailure& failure) {
  d.serial.InErrorHandler = true;
  try {
    LogFailure(d, failure.code, failure.location);
    switch (failure.code) {
      case fail::kDeviceIo:
        SendText(d, "Comm Port I/O Error");
        break;
      case fail::kBadFileName:
        SendText(d, "Bad file name specified");
        break;
      case fail::kFileNotFound:
        SendText(d, "File not found");
        break;
      case fail::kPermissionDenied:
        SendText(d, "Permission denied");
        break;
      default:
        break;
    }
    SendText(d, "Please notify SYSOP: Pgm failure in " + d.call.title);
    SendText(d, "Error " + SignedNumberText(failure.code) + " in line " +
                    SignedNumberText(failure.location));
    d.out.LineCounter = 1;
    SendText(d, "");
    SetColor(d, slot::kWhite, "\xAE Closing Door and Returning to your BBS -- Please Wait \xAF");
    SendText(d, "");
    CloseKeepingDtr(d, true);
  } catch (const CallEnded&) {
    // Another exit (time limit, lost carrier, F10) finished the call.
  } catch (...) {
    // A second failure inside the handler: still hand the line back.
    try {
      CloseKeepingDtr(d, true);
    } catch (...) {
    }
  }
}

}  // namespace kvl
