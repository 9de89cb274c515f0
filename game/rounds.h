// The game engine: rounds, the deal, the player's turn and the computer's rule.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "game/game.h"

namespace kvl {

// The six cards of a round dealt from a generator seeded with `seed`.
std::array<int, 6> DealCards(std::uint32_t seed);
// The seed of a round's deal, from the time of day, a value drawn once per call
// from the operating system and the round: it differs from round to round and
// from call to call, and no caller can foresee it.
std::uint32_t DealSeed(int secondsSinceMidnight, std::uint32_t callValue, int round);

// Plays rounds until the game ends on its completion or bankrupt screen.
void StartGame(Game& g);
// One round, dealt from the clock right after its card table is drawn;
// returns false when the game has ended.
bool PlayRound(Game& g);
// One round on the given cards; returns false when the game has ended.
bool PlayRound(Game& g, const std::array<int, 6>& cards);
// After a settled round: false when the game has ended.
bool AdvanceRound(Game& g);
std::string AskAceValue(Game& g);
// "H" or "S"; "Q" once the completion screen has ended the game.
std::string AskHitStandQuit(Game& g);

}  // namespace kvl
