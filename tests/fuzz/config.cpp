// KVL.CFG as a sysop or a broken set-up might leave it: a whole call started
// with it that plays a game, saves and writes the bulletins it names.
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_call.h"

using namespace kvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = fuzz::Bytes(data, size);
  test::SimPlatform sim;
  fuzz::InstallFolder(sim);
  sim.files["KVL.CFG"] = text;
  fuzz::AnswerPrompts(sim, {"1", "Q"}, 40, true);
  CallOutcome outcome = fuzz::WholeCall(sim);

  std::set<std::string> mayWrite = {"KVL.CFG", "DOOR.SYS", "KVL.TXT", "KVL.SCO", "DPERR.LOG"};
  std::vector<std::string> lines = SplitLines(text);
  bool ownFile = false;  // a bulletin that the sysop put over one of the door's files
  for (std::size_t n : {6u, 7u}) {
    if (n >= lines.size() || lines[n].empty()) continue;
    ownFile |= mayWrite.count(lines[n]) > 0;
    mayWrite.insert(lines[n]);
  }
  if (ownFile) return 0;
  fuzz::CheckEnd(sim, outcome, mayWrite);
  fuzz::CheckScoreFile(sim, fuzz::kScores);
  fuzz::Expect(sim.files["KVL.CFG"] == text, "KVL.CFG is only read");
  return 0;
}
