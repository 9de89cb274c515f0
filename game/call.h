// A whole call, from start-up to the return to the BBS.
#pragma once

#include <string>

#include "game/game.h"

namespace kvl {

// The chain of a call after start-up: title, accounts, menu, one game, save,
// after-game screens. Every way out throws CallEnded.
void RunGameChain(Game& g);

// Runs a call of the door on a platform; returns the exit status (always 0).
int RunDoor(Platform& platform, const std::string& argument, const DoorOptions& options = {});

}  // namespace kvl
