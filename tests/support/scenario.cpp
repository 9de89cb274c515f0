#include "tests/support/scenario.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "door/output.h"
#include "door/startup.h"
#include "game/rounds.h"

namespace kvl::test {

FlushHook::FlushHook(SimPlatform& sim, Door& d) : sim_(sim) {
  sim.flushDoor = [&d] { FlushToCaller(d, Flush::kQuiet); };
}
FlushHook::~FlushHook() { sim_.flushDoor = nullptr; }

CallOutcome RunCall(SimPlatform& sim, const std::string& argument,
                    const std::function<void(Door&)>& steps, Ending expected) {
  return RunCall(sim, argument, DoorOptions{}, steps, expected);
}

CallOutcome RunCall(SimPlatform& sim, const std::string& argument, const DoorOptions& options,
                    const std::function<void(Door&)>& steps, Ending expected) {
  Door d(sim);
  d.options = options;
  FlushHook hook(sim, d);
  CallOutcome outcome = RunProtected(d, [&] {
    StartUp(d, argument);
    steps(d);
  });
  if (expected == Ending::kSteps && outcome != CallOutcome::kFinished)
    ADD_FAILURE() << "the call ended before its steps did ("
                  << (outcome == CallOutcome::kEnded ? "an exit" : "a failure") << ")";
  return outcome;
}

void InstallRemote(SimPlatform& sim, const RemoteCaller& c) {
  sim.files["KVL.CFG"] = c.bbsKind + "\r\n" + c.bbsName + "\r\nSam\r\nSysop\r\nDOOR.SYS\r\n" +
                         c.lockedRate + "\r\n" + c.colorBulletin + "\r\n" + c.plainBulletin +
                         "\r\n\r\n";
  std::string lines[22];
  lines[1] = c.port;
  lines[2] = c.baud;
  lines[3] = c.dataBits;
  lines[4] = "1";
  lines[10] = c.name;
  lines[11] = "Springfield";
  lines[19] = c.minutes;
  lines[20] = c.graphics;
  lines[21] = c.screenLength;
  std::string text;
  for (int i = 1; i <= 21; ++i) text += lines[i] + "\r\n";
  sim.files["DOOR.SYS"] = text;
}

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool Has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

std::string LocalRows(SimPlatform& sim, int first, int last) {
  std::string out;
  for (int r = first; r <= last; ++r) out += TrimRight(sim.Screen().RowText(r)) + "\n";
  return out;
}

void SetDealClock(SimPlatform& sim, int round,
                  const std::function<bool(const std::array<int, 6>&)>& suits) {
  for (int t = 36000; t < 86400; ++t) {
    if (suits(DealCards(DealSeed(t, sim.randomValue, round)))) {
      sim.SetClock(t / 3600, t / 60 % 60, t % 60);
      return;
    }
  }
  throw std::logic_error("no time of day deals as asked");
}

}  // namespace kvl::test
