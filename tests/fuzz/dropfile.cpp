// A drop file as a BBS might leave it, read in both layouts, then a whole call
// that starts from it and leaves from the menu.
#include "door/dropfile.h"

#include <string>
#include <vector>

#include "tests/fuzz/fuzz_call.h"

using namespace kvl;

namespace {

void CheckLines(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t kept = 0;
  for (const std::string& l : lines) {
    fuzz::Expect(l.find_first_of("\r\n") == std::string::npos, "a line holds no line end");
    kept += l.size();
  }
  std::size_t ends = 0;
  for (char c : text) ends += c == '\r' || c == '\n';
  fuzz::Expect(kept + ends == text.size(), "every byte but the line ends is in a line");
}

void CheckLayouts(const std::vector<std::string>& lines) {
  CallerInfo w = CallerFromDropFile(lines, "1");
  fuzz::Expect(!w.ComPort.empty() && w.ComPort.back() == ':', "CALLINFO.BBS port gets its colon");
  fuzz::Expect(w.GraphicsMode.empty() || w.GraphicsMode == "GR" || w.GraphicsMode == "NG",
               "CALLINFO.BBS mode is GR, NG or nothing");
  fuzz::Expect(w.ScreenLength.empty(), "CALLINFO.BBS has no screen length");
  CallerInfo o = CallerFromDropFile(lines, "2");
  fuzz::Expect(o.UserName == (lines.size() >= 10 ? lines[9] : ""), "DOOR.SYS name is line 10");
}

// A call that leaves from the menu saves nothing; one that plays a game saves
// a file that the next call reads.
void WholeCallFrom(const std::string& text, const char* kind, bool play) {
  test::SimPlatform sim;
  test::RemoteCaller rc;
  rc.bbsKind = kind;
  fuzz::InstallFolder(sim, rc);
  sim.files["DOOR.SYS"] = text;
  // The local keyboard answers: it is read in a remote call and in a COM0 one.
  fuzz::AnswerPrompts(sim, {play ? "1" : "4", "Q"}, 30, true);
  CallOutcome outcome = fuzz::WholeCall(sim);
  fuzz::CheckEnd(sim, outcome, {"KVL.CFG", "DOOR.SYS", "KVL.TXT", "KVL.SCO", "DPERR.LOG"});
  fuzz::Expect(sim.files["DOOR.SYS"] == text, "the drop file is only read");
  if (!play) {
    fuzz::Expect(sim.files["KVL.SCO"] == fuzz::kScores, "a call left from the menu saves nothing");
    return;
  }
  fuzz::CheckScoreFile(sim, fuzz::kScores);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = fuzz::Bytes(data, size);
  std::vector<std::string> lines = SplitLines(text);
  CheckLines(text, lines);
  CheckLayouts(lines);
  WholeCallFrom(text, "1", false);
  WholeCallFrom(text, "2", true);
  return 0;
}
