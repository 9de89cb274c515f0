#include "tests/support/scenario.h"

#include "door/startup.h"
#include "game/call.h"

namespace kvl::test {

CallOutcome RunCall(SimPlatform& sim, const std::string& argument,
                    const std::function<void(Door&)>& steps) {
  Door d(sim);
  return RunProtected(d, [&] {
    StartUp(d, argument);
    steps(d);
  });
}

CallOutcome RunWholeCall(SimPlatform& sim, const std::string& argument) {
  Door d(sim);
  Game g(d);
  return RunProtected(d, [&] {
    StartUp(d, argument);
    RunGameChain(g);
  });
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
