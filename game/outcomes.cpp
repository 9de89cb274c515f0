#include "game/outcomes.h"

#include <string>

#include "door/input.h"
#include "door/output.h"
#include "door/text.h"

namespace kvl {

namespace {

// The message area left of the card table, for the three plain outcomes.
void BlankOutcomeRows(Door& d) {
  BlankRow(d, 12, 1, 39);
  BlankRow(d, 13, 1, 39);
}

void BlankJokerRows(Door& d) {
  for (int row = 12; row <= 14; ++row) BlankRow(d, row, 5, 34);
}

void AmountMessage(Door& d, const char* lead, double amount) {
  GotoXY(d, 12, 1);
  SetColor(d, slot::kWhite, lead);
  SetColor(d, slot::kLightGreen, "$" + FormatMoney(amount));
  SetColor(d, slot::kWhite, "!");
  SendText(d, "");
}

void DoubleMessage(Door& d, const char* who, const char* verb) {
  GotoXY(d, 12, 5);
  SetColor(d, slot::kWhite, who);
  SendText(d, "");
  GotoXY(d, 13, 5);
  SetColor(d, slot::kWhite, verb);
  SetColor(d, slot::kLightRed, "DOUBLE");
  SetColor(d, slot::kWhite, " the round value!");
  SendText(d, "");
}

}  // namespace

bool ShowRoundWon(Game& g) {
  Door& d = g.door;
  BlankOutcomeRows(d);
  AmountMessage(d, "You WIN!  You just won ", g.state.RoundValue);
  g.state.AccountBalance += g.state.RoundValue;
  NextRound(g.state);
  WaitForEnter(d);
  return true;
}

bool ShowRoundLost(Game& g) {
  Door& d = g.door;
  BlankOutcomeRows(d);
  AmountMessage(d, "You LOSE!  You just lost ", g.state.RoundValue);
  g.state.AccountBalance -= g.state.RoundValue;
  if (g.state.AccountBalance < 1) {
    ShowBankrupt(g);
    return false;
  }
  NextRound(g.state);
  WaitForEnter(d);
  return true;
}

bool ShowRoundTied(Game& g) {
  Door& d = g.door;
  BlankOutcomeRows(d);
  GotoXY(d, 12, 1);
  SetColor(d, slot::kWhite, "You TIED!  No money lost/won!");
  SendText(d, "");
  NextRound(g.state);
  WaitForEnter(d);
  return true;
}

bool JokerDrawn(Game& g, bool byPlayer) {
  Door& d = g.door;
  GameState& s = g.state;
  BlankJokerRows(d);
  if (byPlayer)
    DoubleMessage(d, "You got the Joker!", "You lose ");
  else
    DoubleMessage(d, "The computer got the Joker!", "You win ");
  GotoXY(d, 15, 5);
  WaitForEnter(d);
  if (byPlayer) SendText(d, "");
  s.AccountBalance += (byPlayer ? -2 : 2) * s.RoundValue;
  bool lastRound = s.RoundNumber >= 10;
  if (!lastRound) NextRound(s);
  if (byPlayer && s.AccountBalance < 1) {
    ShowBankrupt(g);
    return false;
  }
  if (!lastRound) return true;
  ShowGameComplete(g);
  return false;
}

void ShowBankrupt(Game& g) {
  Door& d = g.door;
  ClearScreen(d);
  GotoXYEsc(d, 11, 30);
  SetColor(d, slot::kWhite, "You are ");
  SetColor(d, slot::kRed, "bankrupt");
  SetColor(d, slot::kWhite, "!");
  SendText(d, "");
  GotoXYEsc(d, 22, 1);
  WaitForEnter(d);
}

void ShowGameComplete(Game& g) {
  Door& d = g.door;
  ClearScreen(d);
  GotoXY(d, 11, 1);
  SetColor(d, slot::kWhite, std::string(20, ' ') + "You have completed playing the game!");
  SendText(d, "");
  SetColor(d, slot::kWhite, std::string(11, ' ') + "We hope you've enjoyed playing ");
  SetColor(d, slot::kLightBlue, d.call.title);
  SetColor(d, slot::kWhite, "!");
  SendText(d, "");
  SendText(d, " ");
  WaitForEnter(d);
}

}  // namespace kvl
