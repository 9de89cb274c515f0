// The month's accounts and the score file KVL.SCO.
#pragma once

#include <string>

#include "game/game.h"
#include "scores/scores.h"  // the file itself, its order and its names

namespace kvl {

// Reads KVL.SCO (and, in a remote run, KVL.CFG again for the bulletin paths).
void LoadScores(Game& g);
// Sets AccountBalance and shows the greeting that is due.
void SettleAccount(Game& g);
// Stores the balance and rewrites KVL.SCO.
void SaveScores(Game& g);

}  // namespace kvl
