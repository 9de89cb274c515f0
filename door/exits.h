// Every way out of a call, and the error log.
#pragma once

#include <string>

#include "door/door.h"

namespace kvl {

void CheckCarrier(Door& d);
[[noreturn]] void ReturnToBbs(Door& d);
[[noreturn]] void TimeLimitExit(Door& d);
[[noreturn]] void CarrierLostExit(Door& d);
// Runs the error handler for a failure; swallows whatever its own output meets.
void ErrorHandler(Door& d, const DoorFailure& failure);
[[noreturn]] void Fail(int code, int location);
// The DPERR.LOG line of a failure, for one the call goes on from.
void LogFailure(Door& d, int code, int location);
// Closes the caller's line keeping DTR; in a local run only files are closed.
void CloseKeepingDtr(Door& d, bool readBeforeClose);

}  // namespace kvl
