#include "tests/support/scenario.h"

#include "door/output.h"
#include "door/startup.h"

namespace kvl::test {

FlushHook::FlushHook(SimPlatform& sim, Door& d) : sim_(sim) {
  sim.flushDoor = [&d] { FlushToCaller(d, Flush::kQuiet); };
}
FlushHook::~FlushHook() { sim_.flushDoor = nullptr; }

CallOutcome RunCall(SimPlatform& sim, const std::string& argument,
                    const std::function<void(Door&)>& steps) {
  Door d(sim);
  FlushHook hook(sim, d);
  return RunProtected(d, [&] {
    StartUp(d, argument);
    steps(d);
  });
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

std::string LocalRows(SimPlatform& sim, int first, int last) {
  std::string out;
  for (int r = first; r <= last; ++r) out += TrimRight(sim.Screen().RowText(r)) + "\n";
  return out;
}

}  // namespace kvl::test
