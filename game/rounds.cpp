#include "game/rounds.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "door/clock.h"
#include "door/input.h"
#include "door/output.h"
#include "door/text.h"
#include "game/cards.h"
#include "game/outcomes.h"

namespace kvl {

namespace {

constexpr int kAce = 1;
constexpr int kJoker = 14;

// One draw in [0, 1), by our own arithmetic so that every library deals alike.
double Uniform(std::mt19937& engine) { return static_cast<double>(engine()) / 4294967296.0; }

int Draw(std::mt19937& engine, int kinds) {
  return static_cast<int>(std::floor(kinds * Uniform(engine))) + 1;
}

enum Hand { kPlayer, kComputer };

int CardRow(Hand hand) { return hand == kPlayer ? 8 : 13; }
int CardColumn(int place) { return 41 + 7 * place; }  // place 0 to 2

void WriteTotal(Game& g, Hand hand) {
  Door& d = g.door;
  GotoXY(d, hand == kPlayer ? 9 : 14, 69);
  SetColor(d, slot::kLightBlue,
           NumberText(hand == kPlayer ? g.state.PlayerTotal : g.state.ComputerTotal));
  SendText(d, "");
}

// Shows the card of `hand` in `place` and adds its value; false for a Joker,
// which the caller settles at once.
bool ShowCard(Game& g, Hand hand, int place) {
  GameState& s = g.state;
  int code = s.DealtCards[(hand == kPlayer ? 0 : 3) + place];
  int row = CardRow(hand);
  int col = CardColumn(place);
  if (code == kJoker) {
    DrawCard(g, code, row, col);
    return false;
  }
  if (hand == kPlayer) {
    std::string answer = code == kAce ? AskAceValue(g) : "";
    DrawCard(g, code, row, col);
    if (code == kAce) {
      if (answer == "H") s.PlayerTotal += 11;
      if (answer == "L") s.PlayerTotal += 1;
    } else {
      s.PlayerTotal += code > 10 ? 10 : code;
    }
  } else {
    DrawCard(g, code, row, col);
    if (code == kAce) {
      s.ComputerTotal += s.ComputerTotal > 10 ? 1 : 11;
    } else {
      s.ComputerTotal += code > 10 ? 10 : code;
    }
  }
  WriteTotal(g, hand);
  return true;
}

void DrawRoundScreen(Game& g) {
  Door& d = g.door;
  GameState& s = g.state;
  ClearScreen(d);
  StartFixedScreen(d);
  GotoXY(d, 1, 5);
  SetColor(d, slot::kWhite, "Account: ");
  SetColor(d, slot::kLightGreen, "$" + FormatMoney(s.AccountBalance));
  SendText(d, "");
  GotoXY(d, 1, 64);
  SetColor(d, slot::kWhite, "Round: ");
  SetColor(d, slot::kLightBlue, NumberText(s.RoundNumber));
  SetColor(d, slot::kWhite, " of ");
  SetColor(d, slot::kLightBlue, "10");
  SendText(d, "");
  GotoXY(d, 2, 23);
  SetColor(d, slot::kWhite, "Value for this round: ");
  SetColor(d, slot::kLightRed, "$" + FormatMoney(s.RoundValue));
  SendText(d, "");
  s.ComputerTotal = 0;
  s.PlayerTotal = 0;
  DrawCardTable(g);
}

// Won, lost and tied come back to the round, which then advances it.
bool Settled(Game& g, bool goesOn) { return goesOn && AdvanceRound(g); }

// The round after its screen and deal: the order of play and the computer's rule.
bool PlayDealtRound(Game& g) {
  GameState& s = g.state;
  if (!ShowCard(g, kPlayer, 0)) return JokerDrawn(g, true);
  if (!ShowCard(g, kComputer, 0)) return JokerDrawn(g, false);
  if (!ShowCard(g, kPlayer, 1)) return JokerDrawn(g, true);
  if (s.PlayerTotal != 21) {
    std::string answer = AskHitStandQuit(g);
    if (answer == "Q") return false;
    if (answer == "H") {
      if (!ShowCard(g, kPlayer, 2)) return JokerDrawn(g, true);
      if (s.PlayerTotal > 21) return Settled(g, ShowRoundLost(g));
    }
  }
  if (!ShowCard(g, kComputer, 1)) return JokerDrawn(g, false);
  int p = s.PlayerTotal;
  int c = s.ComputerTotal;
  if (c > p) return Settled(g, c <= 21 ? ShowRoundLost(g) : ShowRoundWon(g));
  if (c == 21 && p == 21) return Settled(g, ShowRoundTied(g));
  if (!ShowCard(g, kComputer, 2)) return JokerDrawn(g, false);
  c = s.ComputerTotal;
  if (c > p) return Settled(g, c <= 21 ? ShowRoundLost(g) : ShowRoundWon(g));
  if (c == p) return Settled(g, ShowRoundTied(g));
  return Settled(g, ShowRoundWon(g));
}

}  // namespace

std::array<int, 6> DealCards(std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::array<int, 6> cards{};
  cards[0] = Draw(engine, 13);
  cards[1] = Draw(engine, 14);
  cards[2] = Draw(engine, 14);
  cards[3] = Draw(engine, 13);
  cards[4] = Draw(engine, 14);
  cards[5] = Draw(engine, 14);
  return cards;
}

namespace {

// Murmur3's finaliser: a bijection of 32 bits that spreads every input bit.
std::uint32_t Mix(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

}  // namespace

std::uint32_t DealSeed(int secondsSinceMidnight, std::uint32_t callValue, int round) {
  std::uint32_t h = Mix(callValue ^ static_cast<std::uint32_t>(secondsSinceMidnight) * 0x9E3779B1u);
  return Mix(h ^ static_cast<std::uint32_t>(round) * 0x27D4EB2Fu);
}

void StartGame(Game& g) {
  g.state.callValue = g.door.platform.RandomValue();
  g.state.RoundNumber = 1;
  g.state.RoundValue = RoundValueTable[1];
  while (PlayRound(g)) {
  }
}

bool PlayRound(Game& g) {
  DrawRoundScreen(g);
  std::uint32_t seed =
      DealSeed(SecondsSinceMidnight(g.door), g.state.callValue, g.state.RoundNumber);
  g.state.DealtCards = DealCards(seed);
  return PlayDealtRound(g);
}

bool PlayRound(Game& g, const std::array<int, 6>& cards) {
  DrawRoundScreen(g);
  g.state.DealtCards = cards;
  return PlayDealtRound(g);
}

bool AdvanceRound(Game& g) {
  if (g.state.RoundNumber <= 10) return true;
  ShowGameComplete(g);
  return false;
}

std::string AskAceValue(Game& g) {
  Door& d = g.door;
  BlankRow(d, 12, 5, 34);
  GotoXY(d, 12, 5);
  SetColor(d, slot::kWhite, "You drew an Ace!  Enter");
  SendText(d, "");
  GotoXY(d, 13, 5);
  KeyPrompt(d, slot::kWhite, slot::kLightBlue, {"[", "H", "]igh or [", "L", "]ow. ", ""});
  return UpperCase(ReadLine(d));
}

std::string AskHitStandQuit(Game& g) {
  Door& d = g.door;
  for (;;) {
    for (int row = 12; row <= 14; ++row) BlankRow(d, row, 5, 34);
    GotoXY(d, 12, 5);
    KeyPrompt(d, slot::kWhite, slot::kLightBlue,
              {"Enter [", "H", "]it, [", "S", "]tand or [", "Q", "]uit. ", ""});
    std::string answer = UpperCase(ReadLine(d));
    if (answer == "H" || answer == "S") return answer;
    if (answer == "Q") {
      ShowGameComplete(g);
      return answer;
    }
    Beep(d);
  }
}

}  // namespace kvl
