#include "door/startup.h"
#include "game/call.h"
#include "tests/support/scenario.h"

namespace kvl::test {

CallOutcome RunWholeCall(SimPlatform& sim, const std::string& argument) {
  Door d(sim);
  FlushHook hook(sim, d);
  Game g(d);
  return RunProtected(d, [&] {
    StartUp(d, argument);
    RunGameChain(g);
  });
}

}  // namespace kvl::test
