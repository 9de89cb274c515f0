// The command line's drop file and node, applied to KVL.CFG at start-up and when
// the bulletin paths are read again.
#include <gtest/gtest.h>

#include <string>

#include "game/game.h"
#include "game/scores.h"
#include "tests/support/scenario.h"

namespace kvl {
namespace {

using test::SimPlatform;

std::string DoorSys(const std::string& name) {
  std::string text = "COM0:\r\n2400\r\n8\r\n1\r\n";
  for (int line = 5; line <= 21; ++line)
    text += (line == 10 ? name : line == 19 ? "30" : line == 20 ? "GR" : "") + std::string("\r\n");
  return text;
}

TEST(OptionsStartupTest, DropFileAndNodeChooseTheFiles) {
  struct Case {
    const char* what;
    std::string line5, line7, line8;
    DoorOptions options;
    const char *dropFile, *expectedName, *color, *plain;
  };
  const Case cases[] = {
      {"-n in lines 5, 7, 8",
       "/bbs/node{node}/DOOR.SYS",
       "/bull/K{node}.SCR",
       "/bull/K{node}.BBS",
       {"", "2", {}},
       "/bbs/node2/DOOR.SYS",
       "Node Two",
       "/bull/K2.SCR",
       "/bull/K2.BBS"},
      {"kvlsetup's capitals",
       "C:\\BBS\\NODE{NODE}\\DOOR.SYS",
       "C:\\B\\K{NODE}.SCR",
       "C:\\B\\K{NODE}.BBS",
       {"", "7", {}},
       "C:\\BBS\\NODE7\\DOOR.SYS",
       "Node Seven",
       "C:\\B\\K7.SCR",
       "C:\\B\\K7.BBS"},
      {"-d takes line 5's place",
       "/nowhere/DOOR.SYS",
       "/bull/K.SCR",
       "/bull/K.BBS",
       {"/bbs/n3/door.sys", "", {}},
       "/bbs/n3/door.sys",
       "Node Three",
       "/bull/K.SCR",
       "/bull/K.BBS"},
      {"-d and -n",
       "/nowhere/DOOR.SYS",
       "/bull/K{node}.SCR",
       "/bull/K{node}.BBS",
       {"/bbs/n4/DOOR.SYS", "4", {}},
       "/bbs/n4/DOOR.SYS",
       "Node Four",
       "/bull/K4.SCR",
       "/bull/K4.BBS"},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    sim.files["KVL.CFG"] = "2\r\nBoard\r\nSam\r\nSysop\r\n" + c.line5 + "\r\nNO\r\n" + c.line7 +
                           "\r\n" + c.line8 + "\r\n\r\n";
    sim.files[c.dropFile] = DoorSys(c.expectedName);
    sim.files["KVL.SCO"] = "\"\",0\r\n";
    bool ran = false;
    DoorConfig seen;
    std::string name;
    test::RunCall(sim, "KVL.CFG", c.options, [&](Door& d) {
      Game g(d);
      LoadScores(g);
      seen = d.config;
      name = d.caller.UserName;
      ran = true;
    });
    ASSERT_TRUE(ran) << c.what;
    EXPECT_EQ(seen.DropFilePath, c.dropFile) << c.what;
    EXPECT_EQ(name, c.expectedName) << c.what;
    EXPECT_EQ(seen.ColorBulletinPath, c.color) << c.what;
    EXPECT_EQ(seen.PlainBulletinPath, c.plain) << c.what;
  }
}

}  // namespace
}  // namespace kvl
