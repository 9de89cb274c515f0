#include "door/clock.h"

#include <cmath>
#include <cstdio>

#include "door/exits.h"
#include "door/output.h"
#include "door/serial.h"
#include "door/text.h"

namespace kvl {

std::string DateText(Door& d) {
  DateTime t = d.platform.Now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return buf;
}

std::string TimeText(Door& d) {
  DateTime t = d.platform.Now();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

int SecondsSinceMidnight(Door& d) {
  DateTime t = d.platform.Now();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

void StartCallClock(Door& d) {
  DateTime t = d.platform.Now();
  double now = t.hour * 3600 + t.minute * 60 + t.second;
  d.call.CallStart = now;
  d.call.clockBase = now + t.fraction - d.platform.Monotonic();
  d.call.clockStarted = true;
}

double CallClock(Door& d) {
  if (!d.call.clockStarted) return SecondsSinceMidnight(d);
  return std::floor(d.call.clockBase + d.platform.Monotonic());
}

int MinutesRemaining(Door& d) { return MinutesRemaining(d, CallClock(d)); }

int MinutesRemaining(Door& d, double now) {
  return static_cast<int>(std::floor((d.call.CallEnd - now) / 60));
}

void CheckTimeLimit(Door& d, double now) {
  if (!d.call.clockStarted || now <= d.call.CallEnd) return;
  SetColor(d, slot::kLightRed, std::string(d.out.text));
  LocalWrite(d, "TIME LIMIT EXCEEDED!");
  LocalNewLine(d);
  FlushToCaller(d);
  SendToCaller(d, "TIME LIMIT EXCEEDED!\r");
  FlushToCaller(d, Flush::kQuiet);
  TimeLimitExit(d);
}

void WarnTimeLeft(Door& d, double now) {
  if (!d.call.clockStarted || now <= d.call.CallEnd - 180) return;
  int m = MinutesRemaining(d, now);
  if (m == d.clock.LastWarnedMinutes) return;
  std::string warning = "** You have" + SignedNumberText(m) + " minutes remaining! **";
  LocalWrite(d, warning);
  LocalNewLine(d);
  d.clock.LastWarnedMinutes = m;
  SendToCaller(d, warning + "\n\a");
  SendBuffer(d);
}

}  // namespace kvl
