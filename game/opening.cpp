#include "game/opening.h"

#include <string>

#include "door/clock.h"
#include "door/input.h"
#include "door/output.h"
#include "door/status_line.h"
#include "door/text.h"

namespace kvl {

namespace {

constexpr const char* kBannerTop = "Raise the Goblet, Cut the Cards";
constexpr const char* kBannerBottom = "and Mind the Joker's Share";

void CenteredLine(Door& d, int slot, const std::string& text) {
  SetColor(d, slot, CenterText(text));
  SendText(d, "");
}

}  // namespace

void CreditsScreen(Game& g) {
  Door& d = g.door;
  SetColor(d, slot::kWhite, "\f");
  SendText(d, "");
  DrawStatusLine(d);
  for (const GobletPiece& r : kGoblet) {
    GotoXY(d, 3 + r.row, r.col);
    SetColor(d, slot::kLightBlue, r.bytes);
    SendText(d, "");
  }
  SendText(d, " ");
  CenteredLine(d, slot::kLightGreen, kBannerTop);
  CenteredLine(d, slot::kLightRed, kBannerBottom);
  SendText(d, " ");
  CenteredLine(d, slot::kGrey, "Velmora and " + d.config.BbsName + " Presents...");
  GotoXY(d, 22, 5);
  WaitForEnter(d);
}

void TitleScreen(Game& g) {
  Door& d = g.door;
  CreditsScreen(g);
  ClearScreen(d);
  GotoXYEsc(d, 7, 1);
  CenteredLine(d, slot::kLightGreen, UpperCase(d.call.title));
  SendText(d, "");
  CenteredLine(d, slot::kLightBlue, d.call.version);
  SendText(d, "");
  if (d.config.BbsKind == "1") {
    CenteredLine(d, slot::kRed, "A door game for Wildcat Version 1.xx/2.xx");
  } else if (d.config.BbsKind == "2") {
    CenteredLine(d, slot::kRed, "A door game for Wildcat Version 3.0 & Other BBS'");
  }
  SendText(d, "");
  GotoXYEsc(d, 22, 1);
  WaitForEnter(d);
  ClearScreen(d);
}

void BankruptGreeting(Game& g) {
  Door& d = g.door;
  GotoXYEsc(d, 10, 20);
  SetColor(d, slot::kLightBlue, "Last time you played, you went bankrupt!");
  SendText(d, "");
  GotoXYEsc(d, 11, 20);
  SetColor(d, slot::kLightBlue, "You now have $");
  SetColor(d, slot::kLightGreen, "5,000");
  SetColor(d, slot::kLightBlue, ".  Play wisely!");
  SetColor(d, slot::kLightGreen, "");
  GotoXYEsc(d, 22, 1);
  WaitForEnter(d);
}

void NewAccountGreeting(Game& g) {
  Door& d = g.door;
  const std::string indent(10, ' ');
  GotoXYEsc(d, 6, 11);
  SetColor(d, slot::kLightBlue, "Since your account balance was $0, one of three things");
  SendText(d, "");
  SendText(d, indent + "has happened.  A new month has started, you went bankrupt your");
  SendText(d, indent + "last time on, or this is your first time playing.  Either way,");
  SendText(d, indent + "the house will spot you $5,000 to use and/or lose.");
  SendText(d, "");
  SetColor(d, slot::kWhite, std::string(20, ' ') + "Your account balance is ");
  SetColor(d, slot::kGreen, "$" + FormatMoney(g.state.AccountBalance));
  SendText(d, "");
  GotoXYEsc(d, 22, 1);
  WaitForEnter(d);
}

}  // namespace kvl
