// The score listing, the two bulletins and the closing screen.
#pragma once

#include <string>

#include "game/game.h"

namespace kvl {

void ShowScores(Game& g);
// The screen and colours of the bulletins' step; the files are written by SaveScores.
void WriteBulletins(Game& g);
// Writes both bulletins from `t`, unless they are switched off.
void WriteBulletinFiles(Door& d, const ScoreTable& t);
void ClosingScreen(Game& g);  // ends in ReturnToBbs

std::string ScoreRow(const PlayerRecord& r);
std::string ColorBulletinText(const ScoreTable& t);
std::string PlainBulletinText(const ScoreTable& t);
// Both bulletins, each record's row formatted once for the two.
struct BulletinTexts {
  std::string color, plain;
};
BulletinTexts FormatBulletins(const ScoreTable& t);

}  // namespace kvl
