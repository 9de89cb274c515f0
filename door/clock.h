// The call's clock, its time limit and warnings.
#pragma once

#include <string>

#include "door/door.h"

namespace kvl {

// Time of day in whole seconds, 0 to 86399.
int SecondsSinceMidnight(Door& d);
// Whole seconds on the call clock: CallStart at the start of the call, then
// counting on without wrapping at midnight or jumping with the wall clock.
double CallClock(Door& d);
// Starts the call clock at the present time of day; sets CallStart.
void StartCallClock(Door& d);
int MinutesRemaining(Door& d);
int MinutesRemaining(Door& d, double now);
// "MM-DD-YYYY" and "HH:MM:SS" of the platform clock.
std::string DateText(Door& d);
std::string TimeText(Door& d);

// Each takes `now`, a reading of the call clock (CallClock) just made.
void CheckTimeLimit(Door& d, double now);
void WarnTimeLeft(Door& d, double now);

}  // namespace kvl
