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
    return CallOutcome::kEnded;
  } catch (const CallEnded&) {
    return CallOutcome::kEnded;
  } catch (const DoorFailure& f) {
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
