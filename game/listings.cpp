#include "game/listings.h"

#include <string>
#include <string_view>
#include <vector>

#include "door/exits.h"
#include "door/input.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/startup.h"
#include "door/text.h"

namespace kvl {

namespace {

using namespace bulletin;

void Line(Door& d, int slot, const std::string& text) {
  SetColor(d, slot, text);
  SendText(d, "");
}

}  // namespace

void ShowScores(Game& g) {
  Door& d = g.door;
  const ScoreTable& t = g.scores;
  ClearScreen(d);
  GotoXY(d, 1, 1);
  Line(d, 15, CenterText("Korvalo Scores"));
  Line(d, 10, CenterText("Last Month's Korvalo High Scorer"));
  Line(d, 9, CenterText(HighScorerLine(t)));
  GotoXYEsc(d, 4, 5);
  Line(d, 4, kScoreRule);
  GotoXYEsc(d, 5, 10);
  Line(d, 9, "Player Name              Score               Last Played");
  GotoXYEsc(d, 6, 5);
  Line(d, 4, kScoreRule);
  for (const PlayerRecord& r : t.records) Line(d, 15, ScoreRow(r));
  GotoXYEsc(d, 20, 1);
  WaitForEnter(d);
}

void WriteBulletins(Game& g) {
  Door& d = g.door;
  ClearScreen(d);
  // The rest of the call reaches the caller in the bulletins' plain colours.
  SetCallerColor(d, slot::kLightBlue, kBlue);
  SetCallerColor(d, slot::kLightGreen, kGreen);
  SetCallerColor(d, slot::kLightRed, kRed);
  SetCallerColor(d, slot::kYellow, kYellow);
  SetCallerColor(d, slot::kWhite, kWhite);
  // The files themselves were written with KVL.SCO, under its lock.
}

void WriteBulletinFiles(Door& d, const ScoreTable& t) {
  if (IsLocalArgument(d.call.argument) || d.config.ColorBulletinPath.empty()) return;
  BulletinTexts texts = FormatBulletins(t);
  if (int c = d.platform.ReplaceFile(d.config.ColorBulletinPath, texts.color))
    Fail(c, loc::kColorBulletin);
  if (int c = d.platform.ReplaceFile(d.config.PlainBulletinPath, texts.plain))
    Fail(c, loc::kPlainBulletin);
}

void ClosingScreen(Game& g) {
  Door& d = g.door;
  GotoXYEsc(d, 12, 15);
  SetColor(d, slot::kWhite, "Returning to ");
  SetColor(d, slot::kLightBlue, "\xAE");
  SetColor(d, slot::kLightGreen, d.config.BbsName);
  SetColor(d, slot::kLightBlue, "\xAF");
  SetColor(d, slot::kWhite, " ...");
  SendText(d, "");
  GotoXYEsc(d, 14, 15);
  WaitForEnter(d);
  ReturnToBbs(d);
}

}  // namespace kvl
