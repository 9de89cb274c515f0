// Runs calls of the door on the simulated platform.
#pragma once

#include <functional>
#include <string>

#include "door/door.h"
#include "door/run.h"
#include "tests/support/sim_platform.h"

namespace kvl::test {

// While it lives, sim.Received() flushes what `d` has gathered for the caller.
class FlushHook {
 public:
  FlushHook(SimPlatform& sim, Door& d);
  ~FlushHook();
  FlushHook(const FlushHook&) = delete;
  FlushHook& operator=(const FlushHook&) = delete;

 private:
  SimPlatform& sim_;
};

// A door on `sim` after start-up with `argument` ("LOCAL" or a KVL.CFG path),
// running `steps` until the call ends; returns how it ended.
CallOutcome RunCall(SimPlatform& sim, const std::string& argument,
                    const std::function<void(Door&)>& steps);
// A whole call through the game chain, as `kvl` runs it.
CallOutcome RunWholeCall(SimPlatform& sim, const std::string& argument);

// A remote caller as the BBS describes it in KVL.CFG and DOOR.SYS.
struct RemoteCaller {
  std::string port = "COM1:", baud = "2400", dataBits = "8", name = "Jane Caller", minutes = "45",
              graphics = "GR", screenLength = "24";
  std::string bbsKind = "2", bbsName = "Main Board", lockedRate = "NO";
  std::string colorBulletin = "", plainBulletin = "";
};
// Writes KVL.CFG and DOOR.SYS into the simulated files; start the call with "KVL.CFG".
void InstallRemote(SimPlatform& sim, const RemoteCaller& c = {});

// Rows first..last of the local screen, each trimmed of trailing blanks and
// ended by "\n".
std::string LocalRows(SimPlatform& sim, int first, int last);
std::string TrimRight(std::string s);

}  // namespace kvl::test
