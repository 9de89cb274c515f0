#include "door/run.h"

#include <new>

#include "door/exits.h"
#include "door/locations.h"

namespace kvl {

CallOutcome RunProtected(Door& d, const std::function<void()>& steps) {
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
  d.platform.Present();
  return CallOutcome::kFailed;
}

}  // namespace kvl
