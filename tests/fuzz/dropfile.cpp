// A drop file as a BBS might leave it, read in each layout (CALLINFO.BBS,
// DOOR.SYS, DOOR32.SYS), then whole calls that start from it.
#include "door/dropfile.h"

#include <string>
#include <vector>

#include "door/door32.h"
#include "door/text.h"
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
  fuzz::Expect(o.UserName == BlankControls(lines.size() >= 10 ? lines[9] : ""),
               "DOOR.SYS name is line 10, control bytes blank");
  CallerInfo d32 = CallerFromDoor32(lines);
  for (const CallerInfo* c : {&w, &o, &d32})
    for (char ch : c->UserName)
      fuzz::Expect(static_cast<unsigned char>(ch) >= 32 && ch != 127,
                   "no control byte in a caller's name");
  fuzz::Expect(d32.GraphicsMode == "GR" || d32.GraphicsMode == "NG", "DOOR32.SYS mode is GR or NG");
  if (d32.ComPort == "COM0:")
    fuzz::Expect(d32.lineHandle == -1, "a local DOOR32.SYS run has no line");
  else
    fuzz::Expect(d32.ComPort == "COM1:" && (d32.lineHandle >= 0 || d32.lineHandle == -2),
                 "a DOOR32.SYS line is a handle or no usable one");
}

// A call that leaves from the menu saves nothing; one that plays a game saves
// a file that the next call reads.
void WholeCallFrom(const std::string& text, const char* kind, bool play,
                   const std::string& dropFile = "DOOR.SYS") {
  test::SimPlatform sim;
  test::RemoteCaller rc;
  rc.bbsKind = kind;
  fuzz::InstallFolder(sim, rc);
  if (dropFile != "DOOR.SYS") {
    sim.files.erase("DOOR.SYS");
    std::string& cfg = sim.files["KVL.CFG"];
    cfg.replace(cfg.find("DOOR.SYS"), 8, dropFile);
  }
  sim.files[dropFile] = text;
  // The local keyboard answers: it is read in a remote call and in a COM0 one.
  fuzz::AnswerPrompts(sim, {play ? "1" : "4", "Q"}, 30, true);
  CallOutcome outcome = fuzz::WholeCall(sim);
  fuzz::CheckEnd(sim, outcome, {"KVL.CFG", dropFile, "KVL.TXT", "KVL.SCO", "DPERR.LOG"});
  fuzz::Expect(sim.files[dropFile] == text, "the drop file is only read");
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
  WholeCallFrom(text, "2", false, "DOOR32.SYS");
  return 0;
}
