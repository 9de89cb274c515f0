// Whatever a caller sends during a sysop chat: F7 at the first pause, the bytes
// in one go, the sysop's own line and F8; then the caller leaves from the menu.
#include <string>

#include "tests/fuzz/fuzz_call.h"

using namespace kvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes = fuzz::Bytes(data, size);
  test::SimPlatform sim;
  test::RemoteCaller rc;
  rc.graphics = size % 2 ? "NG" : "GR";
  fuzz::InstallFolder(sim, rc);
  fuzz::AnswerPrompts(
      sim, {}, 12, false,
      {[&] { sim.Press(Key::Scan(scan::kF7)); }, [&] { fuzz::CallerSends(sim, bytes); },
       [&] {
         sim.Type("Hello there, caller\r");
         sim.Press(Key::Scan(scan::kF8));
       }});
  CallOutcome outcome = fuzz::WholeCall(sim);
  fuzz::Expect(outcome == CallOutcome::kEnded, "nothing a caller types is a failure");
  fuzz::CheckEnd(sim, outcome, {"KVL.CFG", "DOOR.SYS", "KVL.TXT", "KVL.SCO"});
  fuzz::Expect(sim.files["KVL.SCO"] == fuzz::kScores, "a call left from the menu saves nothing");
  fuzz::Expect(sim.Received().find("Sysop CHAT Deactivated.") != std::string::npos,
               "the chat ends when the sysop ends it");
  return 0;
}
