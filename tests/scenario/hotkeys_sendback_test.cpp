// The sysop's send-back key F10, remote and local, and F7 in a local run.
#include <gtest/gtest.h>

#include "door/hotkeys.h"
#include "door/input.h"
#include "door/output.h"
#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

const std::string kSentBack =
    "\x1b[1;31;40mSysop has requested that you return to \x1b[1;33;40mMain Board\r\n\r\n\r\n"
    "\x1b[1;37;40m\xAE Closing Door and Returning you to your BBS -- Please Wait \xAF\r\n";

TEST(SendBackTest, F10InsideALineWritesTheLastKeyAgainThenLeavesKeepingDtr) {
  SimPlatform sim;
  InstallRemote(sim);
  sim.CallerTypes("x");
  sim.Advance(1);
  sim.Press(Key::Scan(scan::kF10));
  bool returned = false;
  RunCall(
      sim, "KVL.CFG",
      [&](Door& d) {
        sim.Received().clear();
        sim.lineLog.clear();
        ReadLine(d);
        returned = true;
      },
      Ending::kMayExit);
  EXPECT_FALSE(returned);
  // The echo, then the kept key again staying on the line, then the line end.
  EXPECT_EQ(sim.Received(), "xx\r\n" + kSentBack);
  EXPECT_EQ(sim.lineLog, (std::vector<std::string>{"close", "read-control", "write-control 3"}));
  EXPECT_FALSE(sim.lineOpen);
}

TEST(SendBackTest, F10DuringOutputEndsTheCallBeforeTheNextLine) {
  SimPlatform sim;
  InstallRemote(sim);
  sim.Press(Key::Scan(scan::kF10));
  int lines = 0;
  RunCall(
      sim, "KVL.CFG",
      [&](Door& d) {
        sim.Received().clear();
        for (; lines < 100; ++lines) SendText(d, "line");
      },
      Ending::kMayExit);
  EXPECT_EQ(lines, 0);
  // The interrupted text goes out first, as the buffer held it.
  EXPECT_EQ(sim.Received(), "line\r\n\r\n" + kSentBack);
}

TEST(SendBackTest, F10WhileAScreenWaitsForAFullLineSendsBackWithoutTheRestOfIt) {
  SimPlatform sim;
  InstallRemote(sim);
  bool flushed = false;
  RunCall(
      sim, "KVL.CFG",
      [&](Door& d) {
        sim.Received().clear();
        for (int i = 0; i < 10; ++i) SendText(d, std::string(60, 'x'));  // gathered, not sent
        sim.refuseWrites = 3;  // a slow line: full for a while
        sim.Press(Key::Scan(scan::kF10));
        FlushToCaller(d);
        flushed = true;
      },
      Ending::kMayExit);
  EXPECT_FALSE(flushed) << "the sysop's key waited for the screen";
  EXPECT_EQ(sim.Received().find("xxxx"), std::string::npos);
  EXPECT_NE(sim.Received().find(kSentBack), std::string::npos) << sim.Received();
  EXPECT_FALSE(sim.lineOpen);
}

TEST(SendBackTest, F7AfterF10OpensNoChatInTheClosingLines) {
  SimPlatform sim;
  InstallRemote(sim);
  sim.Press(Key::Scan(scan::kF10));
  sim.Press(Key::Scan(scan::kF7));
  sim.Type("stray");
  RunCall(
      sim, "KVL.CFG",
      [&](Door& d) {
        sim.Received().clear();
        SendText(d, "");
      },
      Ending::kMayExit);
  EXPECT_EQ(sim.Received(), "\r\n\r\n" + kSentBack);
  EXPECT_FALSE(sim.lineOpen);
}

TEST(SendBackTest, LocalRunF7IsAKeyAndF10NamesYourComputer) {
  SimPlatform sim;
  sim.Press(Key::Scan(scan::kF7));
  sim.Type("ok\r");
  sim.Advance(1);
  sim.Press(Key::Scan(scan::kF10));
  std::string answer;
  bool returned = false;
  RunCall(
      sim, "LOCAL",
      [&](Door& d) {
        answer = ReadLine(d);
        ReadLine(d);
        returned = true;
      },
      Ending::kMayExit);
  EXPECT_EQ(answer, "ok");
  EXPECT_FALSE(returned);
  std::string screen = LocalRows(sim, 1, 25);
  EXPECT_EQ(screen.find("Sysop CHAT"), std::string::npos);
  EXPECT_NE(screen.find("Sysop has requested that you return to Your Computer\n\n\n"
                        "\xAE Closing Door and Returning you to your BBS -- Please Wait \xAF\n"),
            std::string::npos);
  EXPECT_TRUE(sim.lineLog.empty());
}

}  // namespace
}  // namespace kvl::test
