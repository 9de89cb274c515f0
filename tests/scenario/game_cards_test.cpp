#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/output.h"
#include "game/cards.h"
#include "tests/support/scenario.h"

namespace kvl {
namespace {

using test::LocalRows;
using test::SimPlatform;

const std::string kLead(39, ' ');
const std::string kTop = "\xDA\xC4\xC4\xC4\xC4\xC4\xBF";
const std::string kSide = "\xB3     \xB3";
const std::string kBottom = "\xC0\xC4\xC4\xC4\xC4\xC4\xD9";

std::string Three(const std::string& box) { return kLead + box + box + box; }

// Draws on a cleared screen, as a round does.
void OnTable(SimPlatform& sim, const std::function<void(Game&)>& draw) {
  test::RunCall(sim, "LOCAL", [&](Door& d) {
    Game g(d);
    ClearScreen(d);
    DrawCardTable(g);
    draw(g);
  });
}

TEST(Cards, EmptyTableRowsByteForByte) {
  SimPlatform sim;
  OnTable(sim, [](Game&) {});
  std::string hand = Three(kTop) + "\n" + Three(kSide) + "\n" + Three(kSide) + " Total: 0\n" +
                     Three(kSide) + "\n" + Three(kBottom) + "\n";
  EXPECT_EQ(LocalRows(sim, 7, 16), hand + hand);
  const TextScreen& screen = sim.Screen();
  EXPECT_EQ(screen.At(7, 40).fg, 15);
  EXPECT_EQ(screen.At(16, 60).fg, 15);
  EXPECT_EQ(screen.At(9, 62).fg, 12);  // " Total: "
  EXPECT_EQ(screen.At(14, 69).fg, 9);  // the total
}

TEST(Cards, TotalsDrawnAsTheyStand) {
  SimPlatform sim;
  test::RunCall(sim, "LOCAL", [&](Door& d) {
    Game g(d);
    ClearScreen(d);
    g.state.PlayerTotal = 17;
    g.state.ComputerTotal = 9;
    DrawCardTable(g);
  });
  EXPECT_EQ(LocalRows(sim, 9, 9), Three(kSide) + " Total: 17\n");
  EXPECT_EQ(LocalRows(sim, 14, 14), Three(kSide) + " Total: 9\n");
}

// Labels fill the box interior exactly: a ten keeps its right border.
TEST(Cards, LabelsGoInTheCornersOfTheirSlot) {
  SimPlatform sim;
  OnTable(sim, [](Game& g) {
    DrawCard(g, 10, 8, 41);
    DrawCard(g, 1, 8, 55);
    DrawCard(g, 12, 13, 48);
    DrawCard(g, 14, 13, 55);
  });
  EXPECT_EQ(LocalRows(sim, 8, 10), kLead + "\xB3 10  \xB3" + kSide + "\xB3 A   \xB3\n" +
                                       Three(kSide) + " Total: 0\n" + kLead + "\xB3  10 \xB3" +
                                       kSide + "\xB3   A \xB3\n");
  EXPECT_EQ(LocalRows(sim, 13, 15), kLead + kSide + "\xB3 Q   \xB3\xB3JOKER\xB3\n" + Three(kSide) +
                                        " Total: 0\n" + kLead + kSide +
                                        "\xB3   Q \xB3\xB3JOKER\xB3\n");
  EXPECT_EQ(sim.Screen().At(8, 42).fg, 15);
}

// The caller gets each row as a cursor move, the colour and the box bytes as
// single bytes of code page 437.
TEST(Cards, RowsReachAnAnsiCallerAsSingleBytes) {
  SimPlatform sim;
  test::InstallRemote(sim);
  test::RunCall(sim, "KVL.CFG", [&](Door& d) {
    Game g(d);
    DrawCardTable(g);
    DrawCard(g, 10, 13, 48);
  });
  const std::string white = "\x1b[1;37;40m";
  for (const std::string& row :
       {"\x1b[7;40H" + white + Three(kTop).substr(39) + "\r\n",
        "\x1b[9;40H" + white + Three(kSide).substr(39) + "\x1b[1;31;40m Total: \x1b[1;34;40m0\r\n",
        "\x1b[16;40H" + white + Three(kBottom).substr(39) + "\r\n",
        "\x1b[13;48H" + white + " 10  \r\n\x1b[15;48H" + white + "  10 \r\n"}) {
    EXPECT_NE(sim.Received().find(row), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace kvl
