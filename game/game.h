// The game's records: the accounts of the month and the state of a game.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "door/door.h"
#include "scores/scores.h"

namespace kvl {

constexpr double StartingBalance = 5000;

// The stake of each round, index 1 to 10.
inline constexpr std::array<double, 11> RoundValueTable = {
    0, 1000, 5000, 10000, 20000, 30000, 40000, 50000, 100000, 500000, 1000000};

struct GameState {
  double AccountBalance = 0;
  int RoundNumber = 1;
  double RoundValue = 1000;
  int PlayerTotal = 0;
  int ComputerTotal = 0;
  std::array<int, 6> DealtCards{};
  std::uint32_t callValue = 0;  // drawn from the operating system when the game starts
};

// On to the next round and its stake; past the tenth the game is over.
inline void NextRound(GameState& s) {
  ++s.RoundNumber;
  if (s.RoundNumber <= 10) s.RoundValue = RoundValueTable[s.RoundNumber];
}

struct Game {
  explicit Game(Door& d) : door(d) {}
  Door& door;
  GameState state;
  ScoreTable scores;
};

}  // namespace kvl
