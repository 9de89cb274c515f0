#include "game/menu.h"

#include <string>
#include <vector>

#include "door/config.h"
#include "door/exits.h"
#include "door/input.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/text.h"
#include "game/listings.h"

namespace kvl {

namespace {

constexpr const char* kInstructionsFile = "KVL.TXT";

void DrawMenu(Door& d) {
  const std::string rule(32, '\xCD');
  const std::string indent(22, ' ');
  ClearScreen(d);
  GotoXYEsc(d, 8, 23);
  SetColor(d, slot::kLightBlue, "\xC9" + rule + "\xBB");
  SendText(d, "");
  for (const char* item :
       {" 1.  Play Korvalo", " 2.  View Scores", " 3.  Read Instructions", " 4.  Return to BBS"}) {
    SetColor(d, slot::kLightBlue, indent + "\xBA");
    SetColor(d, slot::kWhite, PadRight(item, 31));
    SetColor(d, slot::kLightBlue, " \xBA");
    SendText(d, "");
  }
  SendText(d, indent + "\xC8" + rule + "\xBC");
  SendText(d, "");
  SendText(d, "");
  SetColor(d, slot::kWhite, std::string(25, ' ') + "Enter your selection ==> ");
  SetColor(d, slot::kLightGreen, "");
}

}  // namespace

void MainMenu(Game& g) {
  Door& d = g.door;
  for (;;) {
    DrawMenu(d);
    std::string answer = ReadLine(d);
    if (answer == "1") return;
    if (answer == "2") {
      ShowScores(g);
    } else if (answer == "3") {
      ShowInstructions(g);
    } else if (answer == "4") {
      if (QuitConfirm(g)) ReturnToBbs(d);
    } else {
      Beep(d);
    }
  }
}

bool QuitConfirm(Game& g) {
  Door& d = g.door;
  for (;;) {
    ClearScreen(d);
    GotoXYEsc(d, 12, 20);
    SetColor(d, slot::kLightBlue, "Do you really want to quit ");
    SetColor(d, slot::kWhite, "<Y/N>? ");
    SetColor(d, slot::kLightGreen, "");
    std::string answer = UpperCase(ReadLine(d));
    if (answer == "Y") return true;
    if (answer == "N") return false;
    Beep(d);
  }
}

void ShowInstructions(Game& g) {
  Door& d = g.door;
  ClearScreen(d);
  std::string text;
  if (int c = d.platform.ReadFile(kInstructionsFile, text)) Fail(c, loc::kInstructionsRead);
  // Each line counts twice against this screen's own page of 22.
  for (const std::string& line : SplitLines(std::string(WithoutDosEndOfFile(text)))) {
    CountLine(d);
    SetColor(d, slot::kWhite, line);
    SendText(d, "");
    PageAfter(d, 22);
  }
  GotoXYEsc(d, 22, 1);
  WaitForEnter(d);
}

bool AfterGameQuestion(Game& g) {
  Door& d = g.door;
  ClearScreen(d);
  for (;;) {
    GotoXYEsc(d, 12, 15);
    SetColor(d, slot::kWhite, "Game complete.  Do you wish to see the scores (Y/N)? ");
    std::string answer = UpperCase(ReadLine(d));
    if (answer == "Y") return true;
    if (answer == "N") return false;
    Beep(d);
    GotoXY(d, 12, 68);
    d.out.StayOnLine = true;
    SendText(d, std::string(11, ' '));
  }
}

}  // namespace kvl
