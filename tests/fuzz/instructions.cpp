// KVL.TXT as a sysop might replace it: shown through the instructions pager to
// an ANSI caller who presses Enter at every pause.
#include <string>
#include <vector>

#include "door/text.h"
#include "game/menu.h"
#include "tests/fuzz/fuzz_call.h"

using namespace kvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = fuzz::Bytes(data, size);
  test::SimPlatform sim;
  fuzz::InstallFolder(sim);
  sim.files["KVL.TXT"] = text;
  // The Ctrl-Z bytes that end a DOS text file are no part of its last line.
  std::vector<std::string> lines = SplitLines(std::string(WithoutDosEndOfFile(text)));
  // Two pauses for every eleven lines at most, and the last one.
  fuzz::AnswerPrompts(sim, {}, static_cast<int>(lines.size()) / 5 + 4);
  sim.waitLimit = 200'000;
  bool shown = false;
  CallOutcome outcome = CallOutcome::kEnded;
  try {
    outcome = test::RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          Game g(d);
          ShowInstructions(g);
          shown = true;
        },
        test::Ending::kMayExit);
  } catch (const std::exception& e) {
    fuzz::Fault(std::string("the call did not end through its exits: ") + e.what());
  }
  fuzz::Expect(outcome == CallOutcome::kFinished && shown, "the instructions end at their pause");
  fuzz::CheckEnd(sim, outcome, {"KVL.CFG", "DOOR.SYS", "KVL.TXT", "KVL.SCO"}, false);
  // Each line reaches the caller as it stands, in order.
  std::size_t at = 0;
  for (const std::string& line : lines) {
    at = sim.Received().find(line, at);
    fuzz::Expect(at != std::string::npos, "every line reaches the caller unchanged");
    at += line.size();
  }
  return 0;
}
