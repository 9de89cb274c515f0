// The screens between start-up and the menu.
#pragma once

#include "game/game.h"

namespace kvl {

void CreditsScreen(Game& g);
void TitleScreen(Game& g);  // shows the credits first
void NewAccountGreeting(Game& g);
void BankruptGreeting(Game& g);

}  // namespace kvl
