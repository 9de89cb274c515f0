// Runs calls of the door on the simulated platform.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "door/door.h"
#include "door/run.h"
#include "tests/support/sim_platform.h"

namespace kvl::test {

// What a test expects of its call: the steps run to their end (anything else
// fails the test), or an exit or a failure may end it (the test checks which).
enum class Ending { kSteps, kMayExit };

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
                    const std::function<void(Door&)>& steps, Ending expected = Ending::kSteps);
// The same with the command line's options in place before start-up.
CallOutcome RunCall(SimPlatform& sim, const std::string& argument, const DoorOptions& options,
                    const std::function<void(Door&)>& steps, Ending expected = Ending::kSteps);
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

// Sets the clock to the first whole second from 10:00:00 on whose deal for
// `round`, with the call value the simulated platform gives, suits; the game
// must reach that round's deal within the second.
void SetDealClock(SimPlatform& sim, int round,
                  const std::function<bool(const std::array<int, 6>&)>& suits);

// Rows first..last of the local screen, each trimmed of trailing blanks and
// ended by "\n".
std::string LocalRows(SimPlatform& sim, int first, int last);
std::string TrimRight(std::string s);

// Whether `needle` stands in `hay`; how many times it does (overlaps count).
bool Has(const std::string& hay, const std::string& needle);
int Count(const std::string& hay, const std::string& needle);

}  // namespace kvl::test
