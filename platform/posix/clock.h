// The monotonic clock every deadline of this platform runs on.
#pragma once

#include <time.h>

namespace kvl {

// Seconds on a clock that only goes forward, whatever the wall clock does.
inline double MonotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The same clock read at the kernel's tick (a few milliseconds), for a third of the
// cost: enough for the throttles that look at a line or the keyboard every few ms.
inline double CoarseSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace kvl
