// The screens around the game: opening, menu, instructions, the post-game
// question, the listings, the bulletins and the way out.
#include <gtest/gtest.h>

#include <string>

#include "game/call.h"
#include "game/listings.h"
#include "game/menu.h"
#include "game/opening.h"
#include "game/rounds.h"
#include "game/scores.h"
#include "tests/support/scenario.h"

namespace kvl {
namespace {

using test::Count;
using test::LocalRows;
using test::SimPlatform;

std::string Blanks(int n) { return std::string(n, ' '); }
const std::string kRule(70, '\xCD');

// Sets the clock to a time whose first deal asks the Hit/Stand question at once
// (no Ace and no Joker among the player's first two cards), so "Q" ends the game.
void SetQuickGameClock(SimPlatform& sim) {
  test::SetDealClock(sim, 1, [](const auto& c) { return c[0] != 1 && c[1] != 1 && c[1] != 14; });
}

const std::string kClosingLine = "\xAE Closing Door and Returning to BBS .... \xAF\n";

TEST(CallScreensTest, CreditsScreen) {
  SimPlatform sim;
  test::RunCall(
      sim, "LOCAL",
      [&](Door& d) {
        Game g(d);
        CreditsScreen(g);
      },
      test::Ending::kMayExit);
  const std::string B = "\xDB", L = "\xDC", U = "\xDF";
  EXPECT_EQ(LocalRows(sim, 1, 19),
            "\n\n" +                                                      //
                Blanks(32) + B + Blanks(13) + B + "\n" +                  // 3
                Blanks(32) + B + Blanks(13) + B + "\n" +                  //
                Blanks(33) + B + Blanks(11) + B + "\n" +                  // 5
                Blanks(34) + B + Blanks(9) + B + "\n" +                   //
                Blanks(35) + B + Blanks(7) + B + "\n" +                   // 7
                Blanks(36) + B + L + L + " " + L + L + B + "\n" +         //
                Blanks(38) + B + " " + B + "\n" +                         // 9
                Blanks(38) + B + " " + B + "\n" +                         //
                Blanks(38) + B + " " + B + "\n" +                         // 11
                Blanks(36) + L + U + Blanks(3) + U + L + "\n" +           //
                Blanks(34) + L + U + Blanks(7) + U + L + "\n" +           // 13
                Blanks(33) + std::string(13, '\xDF') + "\n" +             //
                "\n" +                                                    // 15
                Blanks(24) + "Raise the Goblet, Cut the Cards\n" +        //
                Blanks(27) + "and Mind the Joker's Share\n" +             // 17
                "\n" +                                                    //
                Blanks(22) + "Velmora and Your Computer Presents...\n");  // 19
  EXPECT_EQ(test::TrimRight(sim.Screen().RowText(22)).substr(0, 32),
            "    Press [ENTER] to continue...");
}

TEST(CallScreensTest, TitleScreenNamesTheBbsKind) {
  struct Case {
    const char* kind;
    std::string row11;
  } cases[] = {
      {"1", Blanks(20) + "A door game for Wildcat Version 1.xx/2.xx"},
      {"2", Blanks(16) + "A door game for Wildcat Version 3.0 & Other BBS'"},
      {"3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SimPlatform sim;
    sim.Type("\r");  // the credits; the title then waits until the time-out
    test::RunCall(
        sim, "LOCAL",
        [&](Door& d) {
          Game g(d);
          d.config.BbsKind = c.kind;
          TitleScreen(g);
        },
        test::Ending::kMayExit);
    EXPECT_EQ(LocalRows(sim, 7, 12),
              Blanks(36) + "KORVALO\n\n" + Blanks(34) + "Version 2.0\n\n" + c.row11 + "\n\n");
    EXPECT_NE(LocalRows(sim, 22, 22).find("Press [ENTER] to continue..."), std::string::npos);
  }
}

struct MenuRun {
  bool play = false;  // MainMenu came back: the caller starts a game
  std::string received;
  std::string screen;
};

MenuRun RunMenu(const std::string& keys) {
  SimPlatform sim;
  test::InstallRemote(sim);
  sim.CallerTypes(keys);
  MenuRun m;
  test::RunCall(
      sim, "KVL.CFG",
      [&](Door& d) {
        Game g(d);
        MainMenu(g);
        m.play = true;
      },
      test::Ending::kMayExit);
  m.received = sim.Received();
  m.screen = LocalRows(sim, 1, 23);
  return m;
}

TEST(CallScreensTest, MenuTakesOnlyExactAnswers) {
  struct Case {
    const char* keys;
    bool play;
    int bells, menus, quitQuestions;
  } cases[] = {
      {"1\r", true, 0, 1, 0},       {"\r1.\r 1\r1 \rone\r1\r", true, 5, 6, 0},
      {"4\rn\r1\r", true, 0, 2, 1}, {"4\ryes\ry\r", false, 1, 1, 2},
      {"4\rY\r", false, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    MenuRun m = RunMenu(c.keys);
    EXPECT_EQ(m.play, c.play);
    EXPECT_EQ(Count(m.received, "\a"), c.bells);
    EXPECT_EQ(Count(m.received, "Enter your selection ==> "), c.menus);
    EXPECT_EQ(Count(m.received, "Do you really want to quit "), c.quitQuestions);
    EXPECT_EQ(Count(m.received, "Closing Door and Returning to "), c.play ? 0 : 1);
  }
}

TEST(CallScreensTest, MenuAndQuitQuestionAsShown) {
  MenuRun m = RunMenu("1\r");
  const std::string rule(32, '\xCD');
  EXPECT_EQ(m.screen.substr(m.screen.find('\xC9') - 22, std::string::npos),
            Blanks(22) + "\xC9" + rule + "\xBB\n" +                          //
                Blanks(22) + "\xBA 1.  Play Korvalo               \xBA\n" +  //
                Blanks(22) + "\xBA 2.  View Scores                \xBA\n" +  //
                Blanks(22) + "\xBA 3.  Read Instructions          \xBA\n" +  //
                Blanks(22) + "\xBA 4.  Return to BBS              \xBA\n" +  //
                Blanks(22) + "\xC8" + rule + "\xBC\n\n\n" +                  //
                Blanks(25) + "Enter your selection ==> 1\n" + std::string(7, '\n'));
  EXPECT_EQ(Count(m.screen.substr(0, m.screen.find('\xC9')), "\n"), 7) << "the box starts on row 8";
  // The caller's typing echoes in bright green.
  EXPECT_NE(m.received.find("Enter your selection ==> \x1b[1;32;40m"), std::string::npos);

  MenuRun q = RunMenu("4\ry\r");
  EXPECT_NE(
      q.received.find("\x1b[12;20H\x1b[1;34;40mDo you really want to quit \x1b[1;37;40m<Y/N>? "
                      "\x1b[1;32;40m"),
      std::string::npos);
}

TEST(CallScreensTest, QuittingFromTheMenuLeavesEveryFileAsItWas) {
  SimPlatform sim;
  test::RemoteCaller rc;
  rc.colorBulletin = "B.SCR";
  rc.plainBulletin = "B.BBS";
  test::InstallRemote(sim, rc);
  const std::string file = "\"Ann\",1\r\n\"Jane Caller\",7000,\"04-01-1992\"\r\n";
  sim.files["KVL.SCO"] = file;
  sim.files["B.SCR"] = "old colour";
  sim.CallerTypes("\r\r4\ry\r");
  EXPECT_EQ(test::RunWholeCall(sim, "KVL.CFG"), CallOutcome::kEnded);
  EXPECT_TRUE(sim.ScriptDone());
  EXPECT_EQ(sim.files["KVL.SCO"], file);
  EXPECT_EQ(sim.files["B.SCR"], "old colour");
  EXPECT_EQ(sim.files.count("B.BBS"), 0u);
  EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u);
  // ReturnToBbs: an empty line, then the closing line in the normal colours.
  EXPECT_NE(
      sim.Received().find("\r\n\r\n\x1b[1;37;40m\xAE \x1b[1;34;40mClosing Door and Returning to "
                          "\x1b[1;31;40mBBS\x1b[1;34;40m ....\x1b[1;37;40m \xAF\r\n"),
      std::string::npos);
}

std::string Numbered(int lines) {
  std::string s;
  for (int i = 1; i <= lines; ++i) s += "Line " + std::to_string(100 + i).substr(1) + "\r\n";
  return s;
}

TEST(CallScreensTest, InstructionsCountEachLineTwice) {
  struct Case {
    const char* label;
    const char* screenLength;
    const char* keys;    // "N" at the first prompt: the second still comes
    std::string before;  // the line each prompt follows, in order
  } cases[] = {
      // No pager of its own for this caller: only the screen's page of 22 counts.
      {"remote, no page length", "", "N\r\r\r", "Line 11,Line 23,"},
      // A caller's page of 24 lines: the pager of every line comes first, on its own count.
      {"remote, 24 lines a page", "24", "\r\r\r", "Line 10,Line 21,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    test::RemoteCaller rc;
    rc.screenLength = c.screenLength;
    test::InstallRemote(sim, rc);
    sim.CallerTypes(c.keys);
    sim.files["KVL.TXT"] = Numbered(30);
    bool back = false;
    test::RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          Game g(d);
          ShowInstructions(g);
          back = true;
        },
        test::Ending::kMayExit);
    EXPECT_TRUE(back);
    EXPECT_TRUE(sim.ScriptDone());
    std::string prompts;
    for (std::size_t p = sim.Received().find("More: "); p != std::string::npos;
         p = sim.Received().find("More: ", p + 1))
      prompts += sim.Received().substr(sim.Received().rfind("Line ", p), 7) + ",";
    EXPECT_EQ(prompts, c.before);
    EXPECT_NE(sim.Received().find("Line 30\r\n"), std::string::npos);
    EXPECT_NE(sim.Received().find("\x1b[22;1H\x1b[1;37;40mPress ["), std::string::npos);
  }
}

TEST(CallScreensTest, EmptyOrMissingInstructions) {
  SimPlatform sim;
  sim.files["KVL.TXT"] = "";
  sim.Type("\r");
  test::RunCall(
      sim, "LOCAL",
      [&](Door& d) {
        Game g(d);
        ShowInstructions(g);
      },
      test::Ending::kMayExit);
  EXPECT_EQ(LocalRows(sim, 1, 23), std::string(21, '\n') + "Press [ENTER] to continue...\n\n");

  SimPlatform missing;
  EXPECT_EQ(test::RunCall(
                missing, "LOCAL",
                [&](Door& d) {
                  Game g(d);
                  ShowInstructions(g);
                },
                test::Ending::kMayExit),
            CallOutcome::kFailed);
  EXPECT_EQ(missing.files["DPERR.LOG"],
            "Korvalo ERROR 53 at line 500 on 04-02-1992 at 10:00:00\r\n");
}

TEST(CallScreensTest, AfterGameQuestionAsksAgainOverABlankedAnswer) {
  SimPlatform sim;
  test::InstallRemote(sim);
  sim.CallerTypes("XXXXXXXXXX\rX\ry\r");
  int answer = -1;
  test::RunCall(sim, "KVL.CFG", [&](Door& d) {
    Game g(d);
    answer = AfterGameQuestion(g);
  });
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(test::TrimRight(sim.Screen().RowText(12)),
            Blanks(14) + "Game complete.  Do you wish to see the scores (Y/N)? y");
  EXPECT_EQ(Count(sim.Received(), "\a"), 2);
  EXPECT_EQ(Count(sim.Received(), "\x1b[12;68H" + Blanks(11)), 2);
  EXPECT_EQ(Count(sim.Received(), "Game complete."), 3);

  SimPlatform no;
  test::InstallRemote(no);
  no.CallerTypes("n\r");
  test::RunCall(no, "KVL.CFG", [&](Door& d) {
    Game g(d);
    answer = AfterGameQuestion(g);
  });
  EXPECT_EQ(answer, 0);
}

ScoreTable OneRecord() {
  ScoreTable t;
  t.records = {{"SysOp", 5000, "04-02-1992"}};
  t.CurrentPlayer = 1;
  return t;
}

ScoreTable LongName() {
  ScoreTable t;
  t.LastMonthName = "Ann";
  t.LastMonthScore = 9000;
  t.records = {{"Abcdefghijklmnopqrstuvwxy", 1761000, "04-02-1992"}};
  return t;
}

TEST(CallScreensTest, ScoreListing) {
  struct Case {
    const char* label;
    ScoreTable table;
    std::string highScorer, row7;
  } cases[] = {
      {"one record, no high scorer yet", OneRecord(), Blanks(36) + " with $0",
       Blanks(9) + "SysOp" + Blanks(15) + Blanks(5) + "$5,000" + Blanks(14) + "04-02-1992"},
      {"a 25-character name", LongName(), Blanks(32) + "Ann with $9,000",
       Blanks(9) + "Abcdefghijklmnopqrstuvwxy" + Blanks(5) + "$1,761,000" + Blanks(10) +
           "04-02-1992"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    sim.Type("\r");
    test::RunCall(sim, "LOCAL", [&](Door& d) {
      Game g(d);
      g.scores = c.table;
      ShowScores(g);
    });
    EXPECT_EQ(LocalRows(sim, 1, 8), Blanks(33) + "Korvalo Scores\n" + Blanks(24) +
                                        "Last Month's Korvalo High Scorer\n" + c.highScorer + "\n" +
                                        Blanks(4) + kRule + "\n" + Blanks(9) + "Player Name" +
                                        Blanks(14) + "Score" + Blanks(15) + "Last Played\n" +
                                        Blanks(4) + kRule + "\n" + c.row7 + "\n\n");
    EXPECT_EQ(LocalRows(sim, 20, 20), "Press [ENTER] to continue...\n");
  }
}

TEST(CallScreensTest, BulletinsByteForByte) {
  const std::string W = "\x1b[37;40m", G = "\x1b[32;40m", B = "\x1b[34;40m", R = "\x1b[31;40m";
  const std::string heading = "Player Name" + Blanks(14) + "Score" + Blanks(15) + "Last Played";
  const std::string plainHeading =
      "Player Name" + Blanks(13) + "Score" + Blanks(15) + "Last Played";
  struct Case {
    const char* label;
    ScoreTable table;
    std::string highScorer, plainHigh, row;
  } cases[] = {
      {"one record, no high scorer yet", OneRecord(), Blanks(36) + " with $0",
       Blanks(20) + "Last Month's Korvalo High Scorer  with $0",
       Blanks(9) + "SysOp" + Blanks(20) + "$5,000" + Blanks(14) + "04-02-1992"},
      {"a 25-character name", LongName(), Blanks(32) + "Ann with $9,000",
       Blanks(16) + "Last Month's Korvalo High Scorer Ann with $9,000",
       Blanks(9) + "Abcdefghijklmnopqrstuvwxy" + Blanks(5) + "$1,761,000" + Blanks(10) +
           "04-02-1992"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    test::RemoteCaller rc;
    rc.colorBulletin = "C:\\BULLETIN\\BULL12.SCR";
    rc.plainBulletin = "C:\\BULLETIN\\BULL12.BBS";
    test::InstallRemote(sim, rc);
    sim.files["KVL.SCO"] = "\"\",0\r\n";
    test::RunCall(sim, "KVL.CFG", [&](Door& d) {
      Game g(d);
      LoadScores(g);  // for the bulletin paths
      WriteBulletinFiles(d, c.table);
    });
    EXPECT_EQ(sim.files["C:\\BULLETIN\\BULL12.SCR"],
              "\r\n\r\n" + W + "\r\n" + Blanks(30) + "Korvalo Top Scorers" + G + "\r\n" +
                  Blanks(24) + "Last Month's Korvalo High Scorer\r\n" + B + c.highScorer + "\r\n" +
                  R + Blanks(5) + kRule + "\r\n" + B + Blanks(9) + heading + "\r\n" + R +
                  Blanks(5) + kRule + "\r\n" + W + c.row + "\r\n\r\n");
    EXPECT_EQ(sim.files["C:\\BULLETIN\\BULL12.BBS"],
              "\f\r\n" + Blanks(30) + "Korvalo Top Scorers\r\n\r\n\r\n" + c.plainHigh + "\r\n" +
                  Blanks(5) + kRule + "\r\n" + Blanks(10) + plainHeading + "\r\n" + Blanks(5) +
                  kRule + "\r\n\r\n" + c.row + "\r\n\r\n");
    const BulletinTexts texts = FormatBulletins(c.table);
    EXPECT_EQ(texts.color, sim.files["C:\\BULLETIN\\BULL12.SCR"]);
    EXPECT_EQ(texts.plain, sim.files["C:\\BULLETIN\\BULL12.BBS"]);
  }
}

TEST(CallScreensTest, BulletinColoursStayForTheRestOfTheCall) {
  for (const char* graphics : {"GR", "NG"}) {
    SCOPED_TRACE(graphics);
    SimPlatform sim;
    test::RemoteCaller rc;
    rc.graphics = graphics;
    test::InstallRemote(sim, rc);
    sim.CallerTypes("\r");
    std::string slots[33];
    test::RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          Game g(d);
          WriteBulletins(g);
          for (int i = 1; i <= 32; ++i) slots[i] = d.out.ColorTable[i].remote;
          ClosingScreen(g);
        },
        test::Ending::kMayExit);
    EXPECT_EQ(slots[9], "\x1b[34;40m");
    EXPECT_EQ(slots[10], "\x1b[32;40m");
    EXPECT_EQ(slots[12], "\x1b[31;40m");
    EXPECT_EQ(slots[14], "\x1b[33;40m");
    EXPECT_EQ(slots[15], "\x1b[37;40m");
    EXPECT_EQ(slots[4], std::string(graphics) == "GR" ? "\x1b[0;31;40m" : "");
    // The closing screen and ReturnToBbs reach the caller in those colours.
    EXPECT_NE(sim.Received().find("\x1b[37;40mReturning to \x1b[34;40m\xAE\x1b[32;40mMain Board"
                                  "\x1b[34;40m\xAF\x1b[37;40m ...\r\n"),
              std::string::npos);
    EXPECT_NE(sim.Received().find("\x1b[37;40m\xAE \x1b[34;40mClosing Door and Returning to "
                                  "\x1b[31;40mBBS"),
              std::string::npos);
  }
}

TEST(CallScreensTest, BulletinFailures) {
  struct Case {
    const char* label;
    std::string color, plain;
    int colorFailure, plainFailure;
    std::string log, lines;
    bool colorWritten;
  } cases[] = {
      {"the plain bulletin's folder is missing", "C:\\BULL\\B.SCR", "C:\\NOWHERE\\B.BBS", 0, 76,
       "Korvalo ERROR 76 at line 610 on 04-02-1992 at 10:00:00\r\n",
       "Please notify SYSOP: Pgm failure in Korvalo\r\nError  76 in line  610\r\n", true},
      {"the colour bulletin's folder is missing", "C:\\NOWHERE\\B.SCR", "C:\\BULL\\B.BBS", 76, 0,
       "Korvalo ERROR 76 at line 600 on 04-02-1992 at 10:00:00\r\n",
       "Please notify SYSOP: Pgm failure in Korvalo\r\nError  76 in line  600\r\n", false},
      {"no plain bulletin named", "C:\\BULL\\B.SCR", "", 0, 0,
       "Korvalo ERROR 64 at line 610 on 04-02-1992 at 10:00:00\r\n",
       "Bad file name specified\r\nPlease notify SYSOP: Pgm failure in Korvalo\r\nError  64 in "
       "line  610\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    test::RemoteCaller rc;
    rc.colorBulletin = c.color;
    rc.plainBulletin = c.plain;
    test::InstallRemote(sim, rc);
    if (c.colorFailure) sim.writeFailure[c.color] = c.colorFailure;
    if (c.plainFailure) sim.writeFailure[c.plain] = c.plainFailure;
    sim.files["KVL.SCO"] = "\"\",0\r\n";
    // The bulletins are written by the save, with KVL.SCO, which stays written.
    sim.Type("\r");  // the new account's greeting
    bool closing = false;
    EXPECT_EQ(test::RunCall(
                  sim, "KVL.CFG",
                  [&](Door& d) {
                    Game g(d);
                    LoadScores(g);
                    SettleAccount(g);
                    SaveScores(g);
                    closing = true;
                  },
                  test::Ending::kMayExit),
              CallOutcome::kFailed);
    EXPECT_FALSE(closing);
    EXPECT_EQ(sim.files["KVL.SCO"], "\"\",0\r\n\"Jane Caller\",5000,\"04-02-1992\"\r\n");
    EXPECT_EQ(sim.files["DPERR.LOG"], c.log);
    EXPECT_EQ(sim.files.count(c.color) > 0, c.colorWritten);
    EXPECT_EQ(sim.files.count(c.plain), 0u);
    EXPECT_NE(sim.Received().find("\f\r\n"), std::string::npos);
    EXPECT_NE(
        sim.Received().find(c.lines + "\r\n\x1b[1;37;40m\xAE Closing Door and Returning to your "
                                      "BBS -- Please Wait \xAF\r\n"),
        std::string::npos)
        << sim.Received();
    EXPECT_EQ(sim.Received().find("File not found"), std::string::npos);
  }
}

TEST(CallScreensTest, WholeLocalCallFromCreditsToTheBbs) {
  SimPlatform sim;
  SetQuickGameClock(sim);
  sim.files["KVL.SCO"] = "\"Ann\",9000\r\n\"Bob\",7000,\"03-30-1992\"\r\n";
  sim.files["KVL.TXT"] = Numbered(3);
  // credits, title, greeting, instructions, scores, a game quit at once, its
  // pause, the after-game question and listing, the closing screen
  sim.Type("\r\r\r3\r\r2\r\r1\rQ\r\rY\r\r\r");
  EXPECT_EQ(test::RunWholeCall(sim, "LOCAL"), CallOutcome::kEnded);
  EXPECT_TRUE(sim.ScriptDone());
  EXPECT_EQ(sim.files["KVL.SCO"], "\"Bob\",7000\r\n\"SysOp\",5000,\"04-02-1992\"\r\n");
  EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u);
  std::string screen = LocalRows(sim, 1, 23);
  EXPECT_NE(screen.find(Blanks(14) + "Returning to \xAEYour Computer\xAF ...\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find(kClosingLine), std::string::npos) << screen;
}

}  // namespace
}  // namespace kvl
