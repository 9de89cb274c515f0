#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "door/text.h"
#include "game/rounds.h"
#include "tests/support/scenario.h"

namespace kvl {
namespace {

using test::LocalRows;
using test::SimPlatform;
using test::TrimRight;
using Cards = std::array<int, 6>;

std::string Trim(const std::string& s) {
  std::size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? "" : TrimRight(s.substr(first));
}

// Local screen text of `row` from `col` for `width` characters, trimmed.
std::string Cells(SimPlatform& sim, int row, int col, int width) {
  return Trim(sim.Screen().RowText(row).substr(col - 1, width));
}

// The top labels of a hand's three boxes, trimmed: "A,K," for an Ace and a King.
std::string Shown(SimPlatform& sim, int row) {
  return Cells(sim, row, 41, 5) + "," + Cells(sim, row, 48, 5) + "," + Cells(sim, row, 55, 5);
}

struct Played {
  bool finished = false;  // PlayRound came back before the script ran out
  bool goesOn = false;
  GameState state;
};

// One round on `cards` from `start`, with the local keyboard scripted.
Played PlayOn(SimPlatform& sim, const GameState& start, const Cards& cards,
              const std::string& keys) {
  sim.Type(keys);
  Played p;
  test::RunCall(
      sim, "LOCAL",
      [&](Door& d) {
        Game g(d);
        g.state = start;
        p.goesOn = PlayRound(g, cards);
        p.finished = true;
        p.state = g.state;
      },
      test::Ending::kMayExit);
  return p;
}

GameState RoundOne() {
  GameState s;
  s.AccountBalance = 5000;
  return s;
}

// How a round ended, by its message and the balance it leaves from $5,000.
enum Outcome { kWon, kLost, kTied, kPlayerJoker, kComputerJoker };
const struct {
  const char* message;
  double balance;
} kOutcomes[] = {
    {"You WIN!  You just won $1,000!", 6000}, {"You LOSE!  You just lost $1,000!", 4000},
    {"You TIED!  No money lost/won!", 5000},  {"You got the Joker!", 3000},
    {"The computer got the Joker!", 7000},
};

// Every key of the script is an answer to a prompt the round must ask, so a
// prompt too many or too few leaves the round unfinished or keys unread.
struct Hand {
  const char* name;
  Cards cards;  // player 1-3, computer 1-3
  const char* keys;
  Outcome outcome;
  const char* player;  // top labels shown
  const char* computer;
  const char* playerTotal;
  const char* computerTotal;
};

// clang-format off
const Hand kHands[] = {
    {"two cards ahead at 21 or less win for the computer",
     {10, 7, 2, 10, 9, 2}, "S\r\r", kLost, "10,7,", "10,9,", "17", "19"},
    {"both at 21 on two cards tie; the player's 21 skips the prompt; computer's Ace 11 on 10",
     {1, 13, 5, 10, 1, 5}, "h\r\r", kTied, "A,K,", "10,A,", "21", "21"},
    {"the player's 21 against 20: the computer draws and passes 21",
     {1, 12, 5, 10, 10, 2}, "H\r\r", kWon, "A,Q,", "10,10,2", "21", "22"},
    {"a tie below 21 draws a third card; the computer's Ace counts 1 on 12",
     {10, 2, 5, 5, 7, 1}, "S\r\r", kLost, "10,2,", "5,7,A", "12", "13"},
    {"the third card above 21 wins for the player",
     {10, 2, 5, 5, 7, 13}, "S\r\r", kWon, "10,2,", "5,7,K", "12", "22"},
    {"the third card level with the player ties",
     {10, 8, 5, 10, 5, 3}, "S\r\r", kTied, "10,8,", "10,5,3", "18", "18"},
    {"the third card short of the player wins for the player",
     {10, 9, 5, 10, 6, 2}, "S\r\r", kWon, "10,9,", "10,6,2", "19", "18"},
    {"a hit over 21 loses at once; the computer's second card is never shown",
     {10, 2, 10, 10, 9, 5}, "H\r\r", kLost, "10,2,10", "10,,", "22", "10"},
    {"a hit to 21 ends the turn without a second prompt",
     {5, 6, 10, 10, 9, 2}, "H\r\r", kTied, "5,6,10", "10,9,2", "21", "21"},
    {"the computer's Ace counts 11 first and 1 after an Ace",
     {10, 3, 5, 1, 1, 2}, "S\r\r", kLost, "10,3,", "A,A,2", "13", "14"},
    {"the player's Aces: low first, high as the extra card",
     {1, 5, 1, 10, 8, 5}, "L\rH\rH\r\r", kLost, "A,5,A", "10,8,", "17", "18"},
    {"an Ace answer other than H or L adds nothing",
     {1, 9, 5, 10, 7, 2}, "HIGH\rS\r\r", kLost, "A,9,", "10,7,", "9", "17"},
    {"two Aces high make 22 and still get the prompt",
     {1, 1, 5, 10, 5, 7}, "H\rH\rS\r\r", kTied, "A,A,", "10,5,7", "22", "22"},
    {"the player's Joker as second card comes before any prompt",
     {10, 14, 5, 10, 5, 5}, "\r", kPlayerJoker, "10,JOKER,", "10,,", "10", "10"},
    {"the player's Joker as the extra card",
     {10, 2, 14, 10, 5, 5}, "H\r\r", kPlayerJoker, "10,2,JOKER", "10,,", "12", "10"},
    {"the computer's Joker as second card",
     {10, 7, 5, 10, 14, 5}, "S\r\r", kComputerJoker, "10,7,", "10,JOKER,", "17", "10"},
    {"the computer's Joker as third card",
     {10, 7, 5, 5, 5, 14}, "S\r\r", kComputerJoker, "10,7,", "5,5,JOKER", "17", "10"},
};
// clang-format on

TEST(Rounds, HandsSettleByTheComputersRule) {
  for (const Hand& h : kHands) {
    SCOPED_TRACE(h.name);
    SimPlatform sim;
    Played p = PlayOn(sim, RoundOne(), h.cards, h.keys);
    ASSERT_TRUE(p.finished);
    EXPECT_TRUE(sim.ScriptDone());
    EXPECT_TRUE(p.goesOn);
    EXPECT_EQ(Cells(sim, 12, 1, 39), kOutcomes[h.outcome].message);
    EXPECT_EQ(p.state.AccountBalance, kOutcomes[h.outcome].balance);
    EXPECT_EQ(p.state.RoundNumber, 2);
    EXPECT_EQ(p.state.RoundValue, 5000);
    EXPECT_EQ(Shown(sim, 8), h.player);
    EXPECT_EQ(Shown(sim, 13), h.computer);
    EXPECT_EQ(Cells(sim, 9, 69, 12), h.playerTotal);
    EXPECT_EQ(Cells(sim, 14, 69, 12), h.computerTotal);
  }
}

// The round is left at its first prompt: the call ends by the inactivity
// time-out with the round screen still up.
TEST(Rounds, HeaderNamesRoundAndStake) {
  struct Case {
    int round;
    double value;
    std::string row1, row2;
  };
  const Case cases[] = {
      {1, 1000, "    Account: $5,000" + std::string(44, ' ') + "Round: 1 of 10",
       std::string(22, ' ') + "Value for this round: $1,000"},
      {10, 1000000, "    Account: $5,000" + std::string(44, ' ') + "Round: 10 of 10",
       std::string(22, ' ') + "Value for this round: $1,000,000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.round);
    SimPlatform sim;
    GameState s = RoundOne();
    s.RoundNumber = c.round;
    s.RoundValue = c.value;
    Played p = PlayOn(sim, s, {10, 7, 2, 10, 9, 2}, "");
    EXPECT_FALSE(p.finished);
    EXPECT_EQ(LocalRows(sim, 1, 2), c.row1 + "\n" + c.row2 + "\n");
    const TextScreen& screen = sim.Screen();
    EXPECT_EQ(screen.At(1, 5).fg, 15);   // Account:
    EXPECT_EQ(screen.At(1, 14).fg, 10);  // $5,000
    EXPECT_EQ(screen.At(1, 71).fg, 9);   // the round number
    EXPECT_EQ(screen.At(2, 45).fg, 12);  // the stake
    EXPECT_EQ(Cells(sim, 12, 5, 31), "Enter [H]it, [S]tand or [Q]uit.");
  }
}

TEST(Rounds, AceQuestionNamesHighAndLow) {
  SimPlatform sim;
  PlayOn(sim, RoundOne(), {1, 7, 2, 10, 9, 2}, "");
  EXPECT_EQ(Cells(sim, 12, 5, 34), "You drew an Ace!  Enter");
  EXPECT_EQ(Cells(sim, 13, 5, 16), "[H]igh or [L]ow.");
  EXPECT_EQ(Shown(sim, 8), ",,");  // the Ace shows only once answered
}

// Anything but H, S or Q, the empty line included, asks again; the local
// screen gets no bell.
TEST(Rounds, InvalidHitStandAnswerAsksAgain) {
  SimPlatform sim;
  Played p = PlayOn(sim, RoundOne(), {10, 7, 2, 10, 9, 2}, "X\r\rHIT\rs\r\r");
  ASSERT_TRUE(p.finished);
  EXPECT_TRUE(sim.ScriptDone());
  EXPECT_EQ(p.state.AccountBalance, 4000);
  EXPECT_EQ(Shown(sim, 8), "10,7,");
  EXPECT_EQ(sim.Screen().TakeBells(), 0);
}

TEST(Rounds, InvalidHitStandAnswerRingsTheCallersBell) {
  SimPlatform sim;
  test::InstallRemote(sim);
  sim.CallerTypes("X\rS\r\r");
  bool finished = false;
  test::RunCall(sim, "KVL.CFG", [&](Door& d) {
    Game g(d);
    g.state = RoundOne();
    PlayRound(g, {10, 7, 2, 10, 9, 2});
    finished = true;
  });
  ASSERT_TRUE(finished);
  std::size_t prompt = sim.Received().find("]uit. ");
  ASSERT_NE(prompt, std::string::npos);
  std::size_t bell = sim.Received().find('\a', prompt);
  ASSERT_NE(bell, std::string::npos);
  EXPECT_EQ(sim.Received().substr(bell, 3), "\a\r\n");
  EXPECT_NE(sim.Received().find("]uit. ", bell), std::string::npos);  // asked again
  EXPECT_EQ(sim.Received().find('\a', bell + 1), std::string::npos);
}

bool Plain(int code) { return code >= 2 && code <= 13; }

// Runs StartGame at a time of day whose first deal suits.
bool StartGameDealt(SimPlatform& sim, const std::function<bool(const Cards&)>& suits,
                    const std::string& keys, GameState& end) {
  sim.Type(keys);
  bool finished = false;
  test::RunCall(
      sim, "LOCAL",
      [&](Door& d) {
        test::SetDealClock(sim, 1, suits);
        Game g(d);
        g.state.AccountBalance = 5000;
        StartGame(g);
        finished = true;
        end = g.state;
      },
      test::Ending::kMayExit);
  return finished;
}

const std::string kCompletionScreen =
    std::string(20, ' ') + "You have completed playing the game!\n" + std::string(11, ' ') +
    "We hope you've enjoyed playing Korvalo!\n\nPress [ENTER] to continue...\n";

TEST(Game, QuitInRoundOneKeepsTheBalance) {
  SimPlatform sim;
  GameState end;
  ASSERT_TRUE(StartGameDealt(
      sim, [](const Cards& c) { return Plain(c[0]) && Plain(c[1]); }, "q\r\r", end));
  EXPECT_TRUE(sim.ScriptDone());
  EXPECT_EQ(end.AccountBalance, 5000);
  EXPECT_EQ(end.RoundNumber, 1);
  EXPECT_EQ(LocalRows(sim, 11, 14), kCompletionScreen);
}

// A whole game whose caller answers at once, the clock all but standing still:
// the deal of each round, read while the round waits for the caller.
std::map<int, Cards> DealsOfAQuickGame(SimPlatform& sim) {
  std::map<int, Cards> deals;
  Game* game = nullptr;
  sim.whenIdle = [&] {
    std::string top = sim.Screen().RowText(1);
    std::size_t at = top.find("Round: ");
    if (game && at != std::string::npos)
      deals.emplace(std::stoi(top.substr(at + 7)), game->state.DealtCards);
    std::string row = sim.Screen().RowText(sim.Screen().Row());
    sim.Type(row.find("]tand or [Q]uit.") != std::string::npos ? "S\r"
             : row.find("]igh or [L]ow.") != std::string::npos ? "H\r"
                                                               : "\r");
  };
  test::RunCall(sim, "LOCAL", [&](Door& d) {
    Game g(d);
    game = &g;
    g.state.AccountBalance = 1e9;  // never bankrupt: all ten rounds are played
    StartGame(g);
  });
  return deals;
}

// Ten rounds, each settled as its screen says, end on the completion screen with
// the balance the ten settlements make.
TEST(Game, TenRoundsEndOnTheCompletionScreen) {
  SimPlatform sim;
  std::map<int, double> moved;  // by round, read off the outcome on the screen
  int lastRound = 0;
  bool completed = false;
  auto rows = [&] { return LocalRows(sim, 11, 14); };
  auto amount = [](const std::string& text, const std::string& lead) {
    std::size_t at = text.find(lead);
    return at == std::string::npos ? -1.0 : std::stod([&] {
      std::string digits;
      for (char c : text.substr(at + lead.size())) {
        if (c == ',') continue;
        if (c < '0' || c > '9') break;
        digits += c;
      }
      return digits;
    }());
  };
  sim.whenIdle = [&] {
    std::string top = sim.Screen().RowText(1);
    std::size_t at = top.find("Round: ");
    if (at != std::string::npos) lastRound = std::stoi(top.substr(at + 7));
    std::string text = rows();
    double value = RoundValueTable[lastRound];
    if (double won = amount(text, "You just won $"); won >= 0) moved[lastRound] = won;
    if (double lost = amount(text, "You just lost $"); lost >= 0) moved[lastRound] = -lost;
    if (text.find("You TIED!") != std::string::npos) moved[lastRound] = 0;
    if (text.find("You lose DOUBLE") != std::string::npos) moved[lastRound] = -2 * value;
    if (text.find("You win DOUBLE") != std::string::npos) moved[lastRound] = 2 * value;
    if (text.find("You have completed playing the game!") != std::string::npos) completed = true;
    std::string row = sim.Screen().RowText(sim.Screen().Row());
    sim.Type(row.find("]tand or [Q]uit.") != std::string::npos ? "S\r"
             : row.find("]igh or [L]ow.") != std::string::npos ? "L\r"
                                                               : "\r");
  };
  GameState end;
  bool finished = false;
  test::RunCall(sim, "LOCAL", [&](Door& d) {
    Game g(d);
    g.state.AccountBalance = 4'000'000;  // more than ten lost rounds can take
    StartGame(g);
    finished = true;
    end = g.state;
  });
  ASSERT_TRUE(finished);
  EXPECT_TRUE(completed);
  EXPECT_EQ(end.RoundNumber, 11);
  ASSERT_EQ(moved.size(), 10u) << "every round was settled on the screen";
  double balance = 4'000'000;
  for (const auto& [round, change] : moved) balance += change;
  EXPECT_EQ(end.AccountBalance, balance);
}

TEST(Game, RoundsAndCallsAreDealtApartWhateverTheClock) {
  SimPlatform first;
  first.SetClock(10, 23, 45);
  double start = first.mono;
  std::map<int, Cards> one = DealsOfAQuickGame(first);
  ASSERT_EQ(one.size(), 10u);
  EXPECT_LT(first.mono - start, 1) << "the game took less than a second";
  std::set<Cards> kinds;
  for (const auto& [round, cards] : one) kinds.insert(cards);
  EXPECT_EQ(kinds.size(), 10u) << "ten rounds within one second are dealt apart";

  // Another call at the same moment, with another value from the operating system.
  SimPlatform second;
  second.SetClock(10, 23, 45);
  second.randomValue = first.randomValue + 1;
  std::map<int, Cards> two = DealsOfAQuickGame(second);
  ASSERT_EQ(two.size(), 10u);
  int same = 0;
  for (int round = 1; round <= 10; ++round) same += one[round] == two[round];
  EXPECT_LE(same, 1) << "two calls at the same time of day are dealt apart";
}

}  // namespace
}  // namespace kvl
