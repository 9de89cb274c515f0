// The main menu, the quit question, the instructions and the post-game question.
#pragma once

#include "game/game.h"

namespace kvl {

// Loops until the caller picks a game (returns) or quits (ReturnToBbs).
void MainMenu(Game& g);
// true for "Y" (the caller quits), false for "N".
bool QuitConfirm(Game& g);
void ShowInstructions(Game& g);
// true when the caller wants to see the scores.
bool AfterGameQuestion(Game& g);

}  // namespace kvl
