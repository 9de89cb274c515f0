#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <set>

#include "game/rounds.h"

namespace kvl {
namespace {

using Cards = std::array<int, 6>;

// Pinned so that a change of engine or of the arithmetic that turns its output
// into cards shows up: a seed must deal the same cards on every build.
TEST(Deal, SeedGivesTheSameCardsEverywhere) {
  // mt19937's first output for 5489 is 3499211612: floor(13 r) + 1 = 11.
  EXPECT_EQ(DealCards(5489), (Cards{11, 2, 13, 11, 2, 14}));
  EXPECT_EQ(DealCards(0), (Cards{8, 9, 11, 11, 9, 13}));
  EXPECT_EQ(DealCards(1234), DealCards(1234));
}

// Over the seeds of an hour's deals: first cards are 1 to 13, later cards 1 to
// 14, each kind turns up, and the Joker is about one in fourteen.
TEST(Deal, SeedsDealCardsInRange) {
  std::array<std::map<int, int>, 6> seen;
  int deals = 0;
  for (int t = 36000; t < 36000 + 3600; ++t) {
    Cards c = DealCards(DealSeed(t, 12345, 1 + t % 10));
    for (int i = 0; i < 6; ++i) ++seen[i][c[i]];
    ++deals;
  }
  for (int i = 0; i < 6; ++i) {
    int kinds = (i == 0 || i == 3) ? 13 : 14;
    ASSERT_EQ(static_cast<int>(seen[i].size()), kinds) << "card " << i;
    EXPECT_EQ(seen[i].begin()->first, 1);
    EXPECT_EQ(seen[i].rbegin()->first, kinds);
    for (auto [code, count] : seen[i]) {
      EXPECT_GT(count, deals / kinds / 2) << "card " << i << " code " << code;
      EXPECT_LT(count, deals / kinds * 3 / 2) << "card " << i << " code " << code;
    }
  }
}

// Rounds of one call at one second, and calls at one moment, never share a seed.
TEST(Deal, SeedDiffersByRoundAndByCall) {
  for (int t : {0, 1, 59, 3600, 45296, 86399}) {
    for (std::uint32_t value : {0u, 1u, 2u, 0x80000000u, 0xFFFFFFFFu}) {
      std::set<std::uint32_t> seeds;
      for (int round = 1; round <= 10; ++round) seeds.insert(DealSeed(t, value, round));
      EXPECT_EQ(seeds.size(), 10u) << t << " " << value;
    }
    std::set<std::uint32_t> calls;
    for (std::uint32_t value = 0; value < 1000; ++value) calls.insert(DealSeed(t, value, 1));
    EXPECT_EQ(calls.size(), 1000u) << t;
  }
  // The same inputs give the same seed, so a test can pin a deal through them.
  EXPECT_EQ(DealSeed(45296, 7, 3), DealSeed(45296, 7, 3));
}

}  // namespace
}  // namespace kvl
