#include <gtest/gtest.h>
#include <time.h>

#include "platform/posix/posix_platform.h"

namespace kvl {
namespace {

std::unique_ptr<Platform> Quiet() {
  PosixOptions options;
  options.console = false;
  return MakePosixPlatform(options);
}

TEST(PlatformTest, ClockIsLocalTimeAndMonotonicCountsUp) {
  auto p = Quiet();
  time_t before = time(nullptr);
  DateTime now = p->Now();
  time_t after = time(nullptr);
  tm expected;
  localtime_r(&before, &expected);
  tm later;
  localtime_r(&after, &later);
  if (expected.tm_mday != later.tm_mday) GTEST_SKIP() << "midnight passed";
  EXPECT_EQ(now.year, expected.tm_year + 1900);
  EXPECT_EQ(now.month, expected.tm_mon + 1);
  EXPECT_EQ(now.day, expected.tm_mday);
  int seconds = now.hour * 3600 + now.minute * 60 + now.second;
  EXPECT_GE(seconds, expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec);
  EXPECT_LE(seconds, later.tm_hour * 3600 + later.tm_min * 60 + later.tm_sec);
  EXPECT_GE(now.fraction, 0);
  EXPECT_LT(now.fraction, 1);

  double a = p->Monotonic();
  p->Wait(0.02);
  EXPECT_GT(p->Monotonic(), a);
}

TEST(PlatformTest, WithoutATerminalNothingIsShownAndNoKeysCome) {
  auto p = Quiet();
  p->Screen().Print("hello");
  p->Present();
  EXPECT_EQ(p->ReadKey(), std::nullopt);
  EXPECT_FALSE(p->LineOpen());
}

}  // namespace
}  // namespace kvl
