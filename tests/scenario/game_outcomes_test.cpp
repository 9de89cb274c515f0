#include <gtest/gtest.h>

#include <array>
#include <string>

#include "game/rounds.h"
#include "tests/support/scenario.h"

namespace kvl {
namespace {

using test::LocalRows;
using test::SimPlatform;
using Cards = std::array<int, 6>;

// Hands by how they end, the player standing (or facing a Joker at once).
const Cards kWon = {10, 9, 5, 10, 6, 2};
const Cards kLost = {10, 7, 5, 10, 9, 5};
const Cards kTied = {10, 8, 5, 10, 5, 3};
const Cards kComputerJoker = {10, 7, 5, 10, 14, 5};
const Cards kPlayerJoker = {10, 14, 5, 10, 5, 5};

enum class Ends { kNextRound, kCompletion, kBankrupt };

struct Played {
  bool finished = false;
  bool goesOn = false;
  GameState state;
};

// One round from `round` and `balance`; the state is kept also when the call
// ends at a prompt or pause the script does not answer.
Played PlayOn(SimPlatform& sim, int round, double balance, const Cards& cards,
              const std::string& keys) {
  sim.Type(keys);
  Played p;
  test::RunCall(
      sim, "LOCAL",
      [&](Door& d) {
        Game g(d);
        g.state.AccountBalance = balance;
        g.state.RoundNumber = round;
        g.state.RoundValue = RoundValueTable[round];
        try {
          p.goesOn = PlayRound(g, cards);
        } catch (const CallEnded&) {
          p.state = g.state;
          throw;
        }
        p.finished = true;
        p.state = g.state;
      },
      test::Ending::kMayExit);
  return p;
}

// The message area, left of the card table.
std::string MessageArea(SimPlatform& sim, int first, int last) {
  std::string rows;
  for (int r = first; r <= last; ++r)
    rows += test::TrimRight(sim.Screen().RowText(r).substr(0, 39)) + "\n";
  return rows;
}

const std::string kBankruptRow = std::string(29, ' ') + "You are bankrupt!\n";
const std::string kCompletionRow = std::string(20, ' ') + "You have completed playing the game!\n";

Ends ScreenEnds(SimPlatform& sim, bool goesOn) {
  if (goesOn) return Ends::kNextRound;
  if (LocalRows(sim, 11, 11) == kBankruptRow) return Ends::kBankrupt;
  if (LocalRows(sim, 11, 11) == kCompletionRow) return Ends::kCompletion;
  ADD_FAILURE() << "neither end screen:\n" << LocalRows(sim, 1, 23);
  return Ends::kNextRound;
}

// Each key is the answer to one prompt or pause, so a pause too many (or one
// missing) leaves the round unfinished or keys unread.
struct Case {
  const char* name;
  int round;
  double balance;
  Cards cards;
  const char* keys;
  Ends ends;
  double balanceAfter;
  int roundAfter;
  double valueAfter;
};

const Case kCases[] = {
    {"a loss to exactly 0 is bankruptcy, with no pause before its screen", 1, 1000, kLost, "S\r\r",
     Ends::kBankrupt, 0, 1, 1000},
    {"a loss to 1 is not", 1, 1001, kLost, "S\r\r", Ends::kNextRound, 1, 2, 5000},
    {"the player's Joker with $5,000 in round 1", 1, 5000, kPlayerJoker, "\r", Ends::kNextRound,
     3000, 2, 5000},
    {"the player's Joker with $1,500: the pause, then bankruptcy", 1, 1500, kPlayerJoker, "\r\r",
     Ends::kBankrupt, -500, 2, 5000},
    {"the computer's Joker in round 9 leads to round 10", 9, 5000, kComputerJoker, "S\r\r",
     Ends::kNextRound, 1005000, 10, 1000000},
    {"the player's Joker in round 9 leads to round 10", 9, 2000000, kPlayerJoker, "\r",
     Ends::kNextRound, 1000000, 10, 1000000},
    {"round 10 won", 10, 2000000, kWon, "S\r\r\r", Ends::kCompletion, 3000000, 11, 1000000},
    {"round 10 lost", 10, 2000000, kLost, "S\r\r\r", Ends::kCompletion, 1000000, 11, 1000000},
    {"round 10 tied", 10, 2000000, kTied, "S\r\r\r", Ends::kCompletion, 2000000, 11, 1000000},
    {"round 10, the computer's Joker", 10, 2000000, kComputerJoker, "S\r\r\r", Ends::kCompletion,
     4000000, 10, 1000000},
    {"round 10, the player's Joker leaving 1", 10, 2000001, kPlayerJoker, "\r\r", Ends::kCompletion,
     1, 10, 1000000},
    {"round 10, the player's Joker leaving 0", 10, 2000000, kPlayerJoker, "\r\r", Ends::kBankrupt,
     0, 10, 1000000},
    {"round 10 lost to bankruptcy", 10, 1000000, kLost, "S\r\r", Ends::kBankrupt, 0, 10, 1000000},
};

TEST(Outcomes, SettleAdvanceOrEndTheGame) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SimPlatform sim;
    Played p = PlayOn(sim, c.round, c.balance, c.cards, c.keys);
    ASSERT_TRUE(p.finished);
    EXPECT_TRUE(sim.ScriptDone());
    EXPECT_EQ(ScreenEnds(sim, p.goesOn), c.ends);
    EXPECT_EQ(p.state.AccountBalance, c.balanceAfter);
    EXPECT_EQ(p.state.RoundNumber, c.roundAfter);
    EXPECT_EQ(p.state.RoundValue, c.valueAfter);
  }
}

const std::string kPause = "Press [ENTER] to continue...";

TEST(Outcomes, MessagesBesideTheTable) {
  struct Screen {
    const char* name;
    Cards cards;
    const char* keys;
    std::string rows;  // 12 to 15
    int amountCol;
  };
  const Screen screens[] = {
      {"won", kWon, "S\r\r", "You WIN!  You just won $1,000!\n" + kPause + "\n\n\n", 24},
      {"lost", kLost, "S\r\r", "You LOSE!  You just lost $1,000!\n" + kPause + "\n\n\n", 26},
      {"tied", kTied, "S\r\r", "You TIED!  No money lost/won!\n" + kPause + "\n\n\n", 0},
      {"player's Joker", kPlayerJoker, "\r",
       "    You got the Joker!\n    You lose DOUBLE the round value!\n\n    " + kPause + "\n", 0},
      {"computer's Joker", kComputerJoker, "S\r\r",
       "    The computer got the Joker!\n    You win DOUBLE the round value!\n\n    " + kPause +
           "\n",
       0},
  };
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.name);
    SimPlatform sim;
    ASSERT_TRUE(PlayOn(sim, 1, 5000, s.cards, s.keys).finished);
    EXPECT_EQ(MessageArea(sim, 12, 15), s.rows);
    if (s.amountCol) {
      EXPECT_EQ(sim.Screen().At(12, s.amountCol).fg, 10);
    }
  }
}

// The call ends at the outcome's pause: the Joker operations pause before the
// money moves, the others after it.
TEST(Outcomes, MoneyMovesAroundThePause) {
  struct Case {
    const char* name;
    Cards cards;
    const char* keys;
    int pauseRow;
    double balance;
    int round;
  };
  const Case cases[] = {
      {"won", kWon, "S\r", 13, 6000, 2},
      {"lost", kLost, "S\r", 13, 4000, 2},
      {"tied", kTied, "S\r", 13, 5000, 2},
      {"player's Joker", kPlayerJoker, "", 15, 5000, 1},
      {"computer's Joker", kComputerJoker, "S\r", 15, 5000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimPlatform sim;
    Played p = PlayOn(sim, 1, 5000, c.cards, c.keys);
    ASSERT_FALSE(p.finished);
    EXPECT_NE(sim.Screen().RowText(c.pauseRow).find(kPause), std::string::npos);
    EXPECT_EQ(p.state.AccountBalance, c.balance);
    EXPECT_EQ(p.state.RoundNumber, c.round);
  }
}

TEST(Outcomes, BankruptScreen) {
  SimPlatform sim;
  ASSERT_TRUE(PlayOn(sim, 1, 1000, kLost, "S\r\r").finished);
  EXPECT_EQ(LocalRows(sim, 1, 23), std::string(10, '\n') + kBankruptRow + std::string(10, '\n') +
                                       "Press [ENTER] to continue...\n\n");
  EXPECT_EQ(sim.Screen().At(11, 38).fg, 4);  // "bankrupt"
}

}  // namespace
}  // namespace kvl
