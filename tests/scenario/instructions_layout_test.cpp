// The instructions as delivered (data/KVL.TXT) read through to their last pause,
// on the sysop's screen and on callers' terminals of the usual page lengths: the
// pause at row 22 must never be written over a line of the text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "door/config.h"
#include "game/menu.h"
#include "tests/support/ansi_screen.h"
#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

const std::string kPause = "Press [ENTER] to continue...";

std::string DeliveredInstructions() {
  std::ifstream f(std::string(KVL_DATA_DIR) + "/KVL.TXT", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every line of words made long enough that the pause, written over it, would
// leave its end in view; blank lines stay blank, as nothing of them can be lost.
// The rows the lines take stay the same.
std::string Marked(const std::string& text) {
  std::string out;
  for (const std::string& line : SplitLines(text)) {
    EXPECT_LT(line.size(), 80u) << "a line that wraps takes two rows: " << line;
    bool blank = line.find_first_not_of(' ') == std::string::npos;
    out += line + std::string(blank || line.size() >= 40 ? 0 : 40 - line.size(), '#') + "\r\n";
  }
  return out;
}

TEST(InstructionsLayoutTest, TheLastPauseFallsOnNoLineOfTheDeliveredText) {
  const std::string text = DeliveredInstructions();
  ASSERT_FALSE(text.empty()) << KVL_DATA_DIR;
  struct Case {
    const char* label;
    bool local;
    std::string screenLength;  // the drop file's page length
    int terminalRows;          // of the caller's terminal
  } cases[] = {
      {"local", true, "", 0},
      {"remote, 24 lines", false, "24", 24},
      {"remote, 25 lines", false, "25", 25},
      {"remote, 23 lines", false, "23", 23},
      {"remote, no page length, 24-row terminal", false, "", 24},
      {"remote, no page length, 25-row terminal", false, "", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    sim.files["KVL.TXT"] = Marked(text);
    if (!c.local) {
      RemoteCaller rc;
      rc.screenLength = c.screenLength;
      InstallRemote(sim, rc);
    }
    AnsiScreen caller(c.terminalRows > 0 ? c.terminalRows : 25);
    std::size_t fed = 0;
    int pauses = 0;
    sim.whenIdle = [&] {
      caller.Feed(std::string_view(sim.received).substr(fed));
      fed = sim.received.size();
      std::string row22 = TrimRight(sim.Screen().RowText(22));
      bool last = row22.starts_with(kPause) && sim.Screen().Col() == 29;
      if (last) {
        ++pauses;
        EXPECT_EQ(row22, kPause) << "locally a line of the text lies under the pause";
        if (!c.local) {
          EXPECT_EQ(TrimRight(caller.RowText(22)), kPause)
              << "on the caller's terminal a line of the text lies under the pause";
        }
      }
      if (c.local)
        sim.Type("\r");
      else
        sim.CallerTypes("\r");
    };
    RunCall(sim, c.local ? "LOCAL" : "KVL.CFG", [&](Door& d) {
      Game g(d);
      ShowInstructions(g);
    });
    EXPECT_EQ(pauses, 1);
  }
}

}  // namespace
}  // namespace kvl::test
