// The screens that settle a round and the two that end a game. Each returns
// whether the game goes on.
#pragma once

#include "game/game.h"

namespace kvl {

bool ShowRoundWon(Game& g);
bool ShowRoundLost(Game& g);
bool ShowRoundTied(Game& g);
// The Joker drawn by the player (who loses double the round's value) or by the computer
// (the player wins double).
bool JokerDrawn(Game& g, bool byPlayer);
// The end screens; the game is over after them and SaveScores follows.
void ShowBankrupt(Game& g);
void ShowGameComplete(Game& g);

}  // namespace kvl
