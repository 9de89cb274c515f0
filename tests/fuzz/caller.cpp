// Whatever a caller's terminal sends: a whole remote call fed the bytes one
// line at a time whenever the door waits, through ReadLine, the pager and a game.
#include <string>

#include "tests/fuzz/fuzz_call.h"

using namespace kvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes = fuzz::Bytes(data, size);
  test::SimPlatform sim;
  test::RemoteCaller rc;
  rc.graphics = size % 2 ? "NG" : "GR";
  fuzz::InstallFolder(sim, rc);
  std::size_t at = 0;
  sim.whenIdle = [&] {
    if (at >= bytes.size()) return;  // silent from here: the time-out ends the call
    std::size_t end = bytes.find('\r', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    sim.CallerTypes(bytes.substr(at, end - at));
    at = end;
  };
  CallOutcome outcome = fuzz::WholeCall(sim);
  fuzz::Expect(outcome == CallOutcome::kEnded, "nothing a caller types is a failure");
  fuzz::CheckEnd(sim, outcome, {"KVL.CFG", "DOOR.SYS", "KVL.TXT", "KVL.SCO"});
  fuzz::CheckScoreFile(sim, fuzz::kScores);
  return 0;
}
