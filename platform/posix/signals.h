// SIGTERM, SIGHUP, SIGINT and every other signal that would end the process as a
// request to end the call; SIGTSTP as a request to stop; and a pipe that wakes
// poll(2) when one arrives (a flag alone can be missed just before poll starts).
#pragma once

#include <vector>

namespace kvl {

// Every signal whose default ends the process, but those a fault raises (a handler
// that returns would meet the fault again) and SIGKILL, which none can catch.
std::vector<int> EndingSignals();

// Installs the handlers (once per holder; the old ones come back when the
// last holder goes) and ignores SIGPIPE, so a write to a dead line only fails.
class HangupSignals {
 public:
  HangupSignals();
  ~HangupSignals();
  HangupSignals(const HangupSignals&) = delete;
  HangupSignals& operator=(const HangupSignals&) = delete;
};

bool HangupSignalled();
// True once after SIGTSTP arrived: the holder puts the terminals back and stops.
bool TakeStopRequest();
// Whether a stop waits to be taken, leaving it there.
bool StopRequested();
// Readable once a signal has arrived; -1 when no handler is installed.
int HangupWakeFd();
// Empties the wake pipe after poll reported it.
void DrainHangupWake();

}  // namespace kvl
