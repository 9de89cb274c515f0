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

}  // namespace kvl
