// The card table of a round and the cards on it.
#pragma once

#include "game/game.h"

namespace kvl {

void DrawCardTable(Game& g);
void DrawCard(Game& g, int code, int row, int col);

}  // namespace kvl
