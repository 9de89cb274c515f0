// Whole scripted calls whose byte streams the caller must receive unchanged,
// and the streams recorded from them.
#pragma once

#include <string>
#include <vector>

#include "tests/support/scenario.h"

namespace kvl::test {

struct StreamCall {
  std::string name, graphics, minutes, screenLength;
};
const std::vector<StreamCall>& StreamCalls();
// Scripts on `sim` the whole call: its files and, through whenIdle, the caller's
// and the sysop's answers; run it with RunWholeCall(sim, "KVL.CFG").
void ScriptWholeCall(SimPlatform& sim, const StreamCall& call);
std::string StreamPath(const StreamCall& call);
std::string RecordedStream(const StreamCall& call);

}  // namespace kvl::test
