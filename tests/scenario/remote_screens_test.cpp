// What an ANSI caller sees against what the sysop sees, at every pause of a whole
// remote call.
#include <gtest/gtest.h>

#include <set>

#include "game/listings.h"
#include "game/rounds.h"
#include "game/scores.h"
#include "tests/support/ansi_screen.h"
#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

TEST(AnsiScreenTest, ShowsWhatATerminalWould) {
  AnsiScreen t;
  t.Feed("ab\x1b[1;31;4");  // a sequence cut across two feeds
  t.Feed("4mR\x1b[0mw\x1b[5;32mB\x1b[3;78Hxyz!\a\x1b[H\b\x01\xDB");
  EXPECT_EQ(TrimRight(t.RowText(1)), "\x01\xDBRwB");
  EXPECT_EQ(t.RowText(3).substr(77), "xyz");
  EXPECT_EQ(TrimRight(t.RowText(4)), "!");
  EXPECT_EQ(t.Bells(), 1);
  // PC colour numbers: bold red on blue, reset, blinking green keeps no bold.
  const int fgs[] = {7, 7, 12, 7, 18}, bgs[] = {0, 0, 1, 0, 0};
  for (int c = 3; c <= 5; ++c) {
    EXPECT_EQ(t.At(1, c).fg, fgs[c - 1]) << c;
    EXPECT_EQ(t.At(1, c).bg, bgs[c - 1]) << c;
  }
  // LF keeps the column; the whole 25-row screen scrolls; form feed clears and homes.
  AnsiScreen v;
  v.Feed("top\r\n\x1b[25;1Hbottom\nX");
  EXPECT_EQ(TrimRight(v.RowText(24)), "bottom");
  EXPECT_EQ(TrimRight(v.RowText(25)), std::string(6, ' ') + "X");
  EXPECT_EQ(TrimRight(v.RowText(1)), "");
  v.Feed("\f");
  EXPECT_EQ(TrimRight(v.RowText(24)), "");
  EXPECT_EQ(v.Row(), 1);
  EXPECT_EQ(v.Col(), 1);
  // Column 80 holds the cursor until the next glyph; row 25 column 80 does not scroll.
  v.Feed("\x1b[25;80HZ");
  EXPECT_EQ(v.Row(), 25);
  v.Feed("\x1b[1;80HQR");
  EXPECT_EQ(v.RowText(1)[79], 'Q');
  EXPECT_EQ(v.RowText(2)[0], 'R');
}

// Local rows first..last against the caller's rows first+shift..last+shift: the
// text, and the colour of every cell that holds a glyph.
void ExpectRowsAgree(SimPlatform& sim, const AnsiScreen& caller, int first, int last,
                     const std::string& where, int shift = 0) {
  const TextScreen& local = sim.Screen();
  for (int r = first; r <= last; ++r) {
    EXPECT_EQ(TrimRight(caller.RowText(r + shift)), TrimRight(local.RowText(r)))
        << where << ", local row " << r;
    for (int c = 1; c <= TextScreen::kCols; ++c) {
      const Cell& l = local.At(r, c);
      const Cell& t = caller.At(r + shift, c);
      if (l.ch == ' ' || l.ch != t.ch) continue;
      if (l.fg != t.fg || l.bg != t.bg) {
        ADD_FAILURE() << where << ": colour at " << r << "," << c << " local " << int(l.fg) << "/"
                      << int(l.bg) << " caller " << int(t.fg) << "/" << int(t.bg);
        break;
      }
    }
  }
}

// A clock whose first deal gives the player two cards without an Ace or a Joker
// and the computer no Joker, so standing settles round 1 as a win, a loss or a tie.
void SetPlainRoundClock(SimPlatform& sim) {
  SetDealClock(sim, 1, [](const auto& c) {
    return c[0] != 1 && c[1] != 1 && c[1] != 14 && c[3] != 14 && c[4] != 14 && c[5] != 14;
  });
}

const char* kInstructions[] = {"HOW TO PLAY KORVALO", "", "Ten rounds against the house.",
                               "Mind the Joker."};

TEST(RemoteScreensTest, CallerSeesTheSysopsRowsAtEveryPause) {
  SimPlatform sim;
  SetPlainRoundClock(sim);
  InstallRemote(sim);
  sim.files["KVL.SCO"] = "\"\",0\r\n";
  std::string txt;
  for (const char* line : kInstructions) txt += std::string(line) + "\r\n";
  sim.files["KVL.TXT"] = txt;

  AnsiScreen caller;
  std::size_t fed = 0;
  std::vector<std::string> seen;
  int menus = 0;
  sim.whenIdle = [&] {
    caller.Feed(std::string_view(sim.Received()).substr(fed));
    fed = sim.Received().size();
    const std::string local = LocalRows(sim, 1, 23);
    std::string name, answer = "\r";
    if (Has(local, "Returning to \xAE")) {
      name = "closing";
    } else if (Has(local, "Do you wish to see the scores")) {
      name = "question", answer = "Y\r";
    } else if (Has(local, "You have completed playing")) {
      name = "complete";
    } else if (Has(local, kInstructions[0])) {
      name = "instructions";
    } else if (Has(local, "Player Name")) {
      name = "scores";
    } else if (Has(local, "Enter your selection")) {
      name = "menu", answer = ++menus == 1 ? "2\r" : menus == 2 ? "3\r" : "1\r";
    } else if (Has(local, "Since your account balance")) {
      name = "greeting";
    } else if (Has(local, "Presents...")) {
      name = "credits";
    } else if (Has(local, "Version 2.0")) {
      name = "title";
    } else if (Has(local, "You drew an Ace!")) {
      name = "ace", answer = "H\r";
    } else if (Has(local, "]it, [")) {
      name = "round", answer = Has(local, "Round: 1 of") ? "S\r" : "Q\r";
    } else if (Has(local, "Round:") && Has(local, "Press [ENTER]")) {
      name = "outcome";
    } else {
      ADD_FAILURE() << "a pause on an unknown screen:\n" << local;
    }
    seen.push_back(name);
    if (name == "instructions") {
      // Written after the cleared screen with no cursor move: the caller's text
      // stands two rows lower, below the line end of the form feed and the
      // colour line that follows it. The prompt is placed and agrees.
      int n = static_cast<int>(std::size(kInstructions));
      ExpectRowsAgree(sim, caller, 1, n, name, 2);
      EXPECT_EQ(TrimRight(caller.RowText(1)) + TrimRight(caller.RowText(2)), "");
      ExpectRowsAgree(sim, caller, 22, 22, name);
    } else {
      ExpectRowsAgree(sim, caller, 1, 23, name);
      EXPECT_EQ(caller.Row(), sim.Screen().Row()) << name;
      EXPECT_EQ(caller.Col(), sim.Screen().Col()) << name;
    }
    sim.CallerTypes(answer);
  };

  EXPECT_EQ(RunWholeCall(sim, "KVL.CFG"), CallOutcome::kEnded);
  caller.Feed(std::string_view(sim.Received()).substr(fed));
  ExpectRowsAgree(sim, caller, 1, 23, "after the return to the BBS");
  EXPECT_TRUE(Has(LocalRows(sim, 1, 23), "Closing Door and Returning to BBS"));

  std::set<std::string> names(seen.begin(), seen.end());
  for (const char* s : {"credits", "title", "greeting", "menu", "scores", "instructions", "round",
                        "outcome", "complete", "question", "closing"})
    EXPECT_EQ(names.count(s), 1u) << s;
  EXPECT_EQ(seen.front(), "credits");
  EXPECT_EQ(seen.back(), "closing");
  EXPECT_TRUE(Has(sim.files["KVL.SCO"], "\"Jane Caller\","));
}

TEST(RemoteScreensTest, LongListingScrollsTheCallersWholeScreen) {
  SimPlatform sim;
  InstallRemote(sim);
  std::string scores = "\"\",0\r\n";
  for (int i = 1; i <= 20; ++i)
    scores +=
        "\"Player " + std::to_string(i) + "\"," + std::to_string(30000 - i) + ",\"04-01-1992\"\r\n";
  sim.files["KVL.SCO"] = scores;
  AnsiScreen caller;
  std::size_t fed = 0;
  int pauses = 0;
  sim.whenIdle = [&] {
    caller.Feed(std::string_view(sim.Received()).substr(fed));
    fed = sim.Received().size();
    if (++pauses == 1) {  // the pager after 14 records: nothing has scrolled yet
      EXPECT_TRUE(Has(LocalRows(sim, 22, 22), "More: (Enter)"));
      ExpectRowsAgree(sim, caller, 1, 23, "pager");
    } else {
      // The last six records run past row 23: the sysop's rows 1 to 23 scroll
      // within themselves, six rows; the caller's whole screen scrolls at row 25,
      // four rows. So the caller's row r + 2 shows the sysop's row r, except where
      // the listing's prompt, placed at row 20 on both, covers a record.
      for (int r = 1; r <= 23; ++r) {
        if (r == 18 || r == 20) continue;
        EXPECT_EQ(TrimRight(caller.RowText(r + 2)), TrimRight(sim.Screen().RowText(r)))
            << "local row " << r;
      }
      EXPECT_EQ(sim.Screen().RowText(1).substr(9, 9), "Player 1 ");
      EXPECT_EQ(caller.RowText(20).substr(0, 28), "Press [ENTER] to continue...");
      EXPECT_EQ(sim.Screen().RowText(20).substr(0, 28), "Press [ENTER] to continue...");
    }
    sim.CallerTypes("\r");
  };
  RunCall(sim, "KVL.CFG", [&](Door& d) {
    Game g(d);
    LoadScores(g);
    ShowScores(g);
  });
  EXPECT_EQ(pauses, 2);
}

}  // namespace
}  // namespace kvl::test
