// The score listing, the two bulletins and the closing screen.
#pragma once

#include <string>

#include "game/game.h"
#include "scores/bulletins.h"  // the files' texts and the rows

namespace kvl {

void ShowScores(Game& g);
// The screen and colours of the bulletins' step; the files are written by SaveScores.
void WriteBulletins(Game& g);
// Writes both bulletins from `t`, unless they are switched off.
void WriteBulletinFiles(Door& d, const ScoreTable& t);
void ClosingScreen(Game& g);  // ends in ReturnToBbs

}  // namespace kvl
