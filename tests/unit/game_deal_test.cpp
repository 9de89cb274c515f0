#include <gtest/gtest.h>

#include <array>
#include <map>

#include "game/rounds.h"
#include "tests/support/sim_platform.h"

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

// Over every seed the clock can give: first cards are 1 to 13, later cards 1
// to 14, each kind turns up, and the Joker is about one in fourteen.
TEST(Deal, EveryClockSeedDealsCardsInRange) {
  std::array<std::map<int, int>, 6> seen;
  int deals = 0;
  for (std::uint32_t mm = 0; mm < 60; ++mm) {
    for (std::uint32_t ss = 0; ss < 60; ++ss) {
      Cards c = DealCards(mm * 100 + ss);
      for (int i = 0; i < 6; ++i) ++seen[i][c[i]];
      ++deals;
    }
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

TEST(Deal, SeedIsTheClocksMinutesAndSeconds) {
  struct Case {
    int h, m, s;
    std::uint32_t seed;
  };
  for (Case c : {Case{10, 23, 45, 2345}, Case{0, 0, 0, 0}, Case{23, 59, 59, 5959}, Case{7, 0, 9, 9},
                 Case{13, 5, 0, 500}}) {
    test::SimPlatform sim;
    sim.SetClock(c.h, c.m, c.s);
    Door d(sim);
    EXPECT_EQ(DealSeed(d), c.seed) << c.h << ":" << c.m << ":" << c.s;
  }
}

}  // namespace
}  // namespace kvl
