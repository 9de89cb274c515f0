#include "door/run.h"

#include <new>

#include "door/exits.h"
#include "door/locations.h"
#include "door/output.h"

namespace kvl {

namespace {
CallOutcome RunSteps(Door& d, const std::function<void()>& steps) {
  try {
    steps();
    return CallOutcome::kFinished;
  } catch (const CallEnded&) {
    return CallOutcome::kEnded;
  } catch (const DoorFailure& f) {
    // After SIGTERM, SIGHUP or the like the call was ending: an operation the signal
    // cut short is no failure of the door's.
    if (d.platform.HangupRequested()) {
      try {
        CarrierLostExit(d);
      } catch (const CallEnded&) {
        return CallOutcome::kEnded;
      }
    }
    ErrorHandler(d, f);
  } catch (const std::bad_alloc&) {
    ErrorHandler(d, DoorFailure{fail::kOutOfMemory, loc::kOutOfMemory});
  }
  return CallOutcome::kFailed;
}
}  // namespace

CallOutcome RunProtected(Door& d, const std::function<void()>& steps) {
  CallOutcome outcome = RunSteps(d, steps);
  try {
    FlushToCaller(d, Flush::kQuiet);  // steps that end without an exit still reach the caller
  } catch (...) {
  }
  d.platform.Present();  // the sysop sees the last screen of the call
  return outcome;
}

}  // namespace kvl
