// The output layer, the pager, line input and the status line on the simulated platform.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "door/clock.h"
#include "door/input.h"
#include "door/output.h"
#include "door/status_line.h"
#include "door/text.h"
#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

TEST(OutputTest, SendTextAndSetColorReachTheCallerAsSpelledOut) {
  SimPlatform sim;
  InstallRemote(sim);
  RunCall(sim, "KVL.CFG", [&](Door& d) {
    sim.Received().clear();
    SendText(d, "");
    EXPECT_EQ(sim.Received(), "\r\n");
    EXPECT_EQ(d.out.LineCounter, 1);
    d.out.StayOnLine = true;
    d.out.PendingEscape = "\a";
    SendText(d, "");
    EXPECT_EQ(sim.Received(), "\r\n\a");
    EXPECT_EQ(d.out.LineCounter, 1);
    sim.Received().clear();
    SetColor(d, 25, "DOUBLE");
    EXPECT_EQ(sim.Received(), "\x1b[5;31;40mDOUBLE");
    EXPECT_EQ(sim.Screen().At(sim.Screen().Row(), 1).fg, 20);  // red, blinking
    sim.Received().clear();
    GotoXY(d, 12, 1);
    GotoXYEsc(d, 3, 4);
    EXPECT_EQ(sim.Received(), "\x1b[12;1H\x1b[3;4H");
    EXPECT_EQ(sim.Screen().Row(), 3);
    EXPECT_EQ(sim.Screen().Col(), 4);
  });
}

TEST(OutputTest, PlainCallerGetsNoColoursButTheBracketTextOfGotoXY) {
  SimPlatform sim;
  InstallRemote(sim, {.graphics = "NG"});
  RunCall(sim, "KVL.CFG", [&](Door& d) {
    sim.Received().clear();
    SetColor(d, 25, "DOUBLE");
    GotoXY(d, 12, 1);
    GotoXYEsc(d, 12, 1);
    EXPECT_EQ(sim.Received(), "DOUBLE[12;1H\x1b[12;1H");
  });
}

TEST(OutputTest, LocalRunSendsNothing) {
  SimPlatform sim;
  RunCall(sim, "LOCAL", [&](Door& d) {
    SendText(d, "hello");
    EXPECT_FALSE(sim.lineOpen);
    EXPECT_EQ(TrimRight(sim.Screen().RowText(1)), "hello");
  });
}

struct PagerCase {
  std::vector<std::string> answers;
  int prompts;
  bool nonStop;
};

TEST(OutputTest, PagerComesAfterTheScreenfulAndTakesTheLastCharacter) {
  PagerCase cases[] = {
      {{"\r"}, 1, false},          {{"c\r"}, 1, false}, {{"C\r"}, 1, false},
      {{"xc\r"}, 1, false},        {{"n\r"}, 1, true},  {{"x\r", "\r"}, 2, false},
      {{"no\r", "c\r"}, 2, false},
  };
  for (const PagerCase& c : cases) {
    SimPlatform sim;
    InstallRemote(sim, {.screenLength = "24"});
    for (const auto& a : c.answers) sim.CallerTypes(a);
    RunCall(sim, "KVL.CFG", [&](Door& d) {
      d.out.LineCounter = 0;
      sim.Received().clear();
      for (int i = 1; i <= 22; ++i) SendText(d, "L" + std::to_string(i));
      EXPECT_EQ(Count(sim.Received(), "More: ("), c.prompts) << c.answers[0];
      EXPECT_LT(sim.Received().find("L22\r\n"), sim.Received().find("More: ("));
      EXPECT_EQ(d.out.NonStop, c.nonStop);
      EXPECT_EQ(d.out.LineCounter, 0);
      if (c.nonStop) {
        for (int i = 0; i < 60; ++i) SendText(d, "more");
        EXPECT_EQ(Count(sim.Received(), "More: ("), c.prompts);
      }
    });
  }
}

TEST(OutputTest, PagerLimits) {
  {  // local: after the 21st line
    SimPlatform sim;
    sim.Type("\r");
    RunCall(sim, "LOCAL", [&](Door& d) {
      d.out.LineCounter = 0;
      for (int i = 1; i <= 20; ++i) SendText(d, "L");
      EXPECT_EQ(LocalRows(sim, 1, 25).find("More:"), std::string::npos);
      SendText(d, "L");
      EXPECT_NE(LocalRows(sim, 1, 25).find("More: (Enter) or (C)ontinue, or (N)onstop?"),
                std::string::npos);
      EXPECT_TRUE(sim.ScriptDone() && d.in.localKeys.empty());
    });
  }
  {  // no screen length: never
    SimPlatform sim;
    InstallRemote(sim, {.screenLength = ""});
    RunCall(sim, "KVL.CFG", [&](Door& d) {
      for (int i = 0; i < 100; ++i) SendText(d, "L");
      EXPECT_EQ(Count(sim.Received(), "More:"), 0);
    });
  }
}

std::vector<std::string> ReadAnswers(SimPlatform& sim, int n) {
  std::vector<std::string> got;
  RunCall(sim, "LOCAL", [&](Door& d) {
    for (int i = 0; i < n; ++i) got.push_back(ReadLine(d));
  });
  return got;
}

TEST(InputTest, ReadLineEditingAndTypeAhead) {
  struct Case {
    std::string typed;
    std::vector<std::string> answers;
  } cases[] = {
      {"\r", {""}},           {"a;b;c\r", {"a", "b", "c"}}, {"a;\r", {"a", ""}},
      {";x\r", {"", "x"}},    {"\b\bab\b\r", {"a"}},        {"ab\acd\r", {"acd"}},
      {"a\x7f\r", {"a\x7f"}}, {"ab\ncd\r", {"abcd"}},       {"\x1b[Ax\r", {"[Ax"}},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    sim.Type(c.typed);
    EXPECT_EQ(ReadAnswers(sim, static_cast<int>(c.answers.size())), c.answers) << c.typed;
    EXPECT_TRUE(sim.ScriptDone()) << c.typed;
  }
}

TEST(InputTest, ExtendedKeysAreIgnoredWhole) {
  SimPlatform sim;
  sim.Type("a");
  sim.Press(Key::Scan(scan::kUp));
  sim.Press(Key::Scan(scan::kF7));  // not armed in a local run: an ordinary key
  sim.Type("b\r");
  EXPECT_EQ(ReadAnswers(sim, 1), std::vector<std::string>{"ab"});
}

TEST(InputTest, ReadLineEchoesWhatTheCallerTypes) {
  struct Case {
    const char* label;
    std::string typed;
    std::vector<std::string> answers;  // the echo is of the last one
    std::string echo;
  } cases[] = {
      {"type-ahead is echoed as if typed", "H;S\r", {"H", "S"}, "S\r\n"},
      {"erasing on an empty line sends nothing", "\b\x07x\b\r", {""}, "x\b \b\r\n"},
      {"an answer keeps at most 255 characters but echoes all",
       std::string(300, 'x') + "\r",
       {std::string(255, 'x')},
       std::string(300, 'x') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SimPlatform sim;
    InstallRemote(sim);
    sim.CallerTypes(c.typed);
    std::vector<std::string> answers;
    RunCall(sim, "KVL.CFG", [&](Door& d) {
      for (std::size_t i = 0; i < c.answers.size(); ++i) {
        sim.Received().clear();
        answers.push_back(ReadLine(d));
      }
    });
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(sim.Received(), c.echo);
  }
}

struct TimeoutCase {
  int hour, minute;
  bool typing;
};

TEST(InputTest, InactivityTimeoutEndsTheCallAfterFiveMinutesEvenAcrossMidnight) {
  for (TimeoutCase c : {TimeoutCase{10, 0, false}, {23, 58, false}, {23, 57, true}}) {
    SimPlatform sim;
    sim.SetClock(c.hour, c.minute, 0);
    InstallRemote(sim);
    if (c.typing)
      for (int i = 0; i < 7; ++i) {
        sim.CallerTypes("k");
        sim.Advance(45);
      }
    bool returned = false;
    CallOutcome outcome = RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          ReadLine(d);
          returned = true;
        },
        Ending::kMayExit);
    EXPECT_EQ(outcome, CallOutcome::kEnded);
    EXPECT_FALSE(returned);
    EXPECT_GE(sim.mono, 300);
    EXPECT_LT(sim.mono, c.typing ? 316 : 302);
    const char* msg = "No input in 5 minutes!  Returning to BBS.";
    EXPECT_NE(sim.Received().find(c.typing ? std::string("k") + msg : std::string(msg)),
              std::string::npos);
    EXPECT_FALSE(sim.lineOpen);
    EXPECT_TRUE(sim.control & modem::kDtr);
  }
}

TEST(StatusLineTest, RowsAsDrawnForShortAndLongNames) {
  struct Case {
    std::string name;
    std::string row24;
  } cases[] = {
      {"SysOp", " SysOp" + std::string(23, ' ') + "Korvalo Version 2.0" + std::string(11, ' ') +
                    "(Local)" + std::string(9, ' ') + " 998 "},
      {std::string(30, 'N'), " " + std::string(30, 'N') + " Korvalo Version 2.0" +
                                 std::string(8, ' ') + "(Local)" + std::string(9, ' ') + " 998 "},
      // Past column 60 after the heading: the blanks run on into row 25, drawn over after.
      {std::string(40, 'N'),
       " " + std::string(40, 'N') + " Korvalo Version 2.0" + std::string(19, ' ')},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    RunCall(sim, "LOCAL", [&](Door& d) {
      d.caller.UserName = c.name;
      ClearScreen(d);
    });
    EXPECT_EQ(sim.Screen().RowText(24), c.row24);
    EXPECT_EQ(sim.Screen().RowText(25),
              " [F7]=Chat On" + std::string(47, ' ') + "[F10]=Return to BBS ");
    for (int col = 1; col <= 80; ++col) {
      EXPECT_EQ(sim.Screen().At(24, col).fg, 1);
      EXPECT_EQ(sim.Screen().At(25, col).bg, 15);
    }
  }
}

TEST(StatusLineTest, ClearScreenSendsTheFormFeedAndABlankYellowLine) {
  SimPlatform sim;
  InstallRemote(sim);
  RunCall(sim, "KVL.CFG", [&](Door& d) {
    sim.Received().clear();
    ClearScreen(d);
    EXPECT_EQ(sim.Received(), "\f\r\n\x1b[1;33;40m" + std::string(79, ' ') + "\r\n");
    EXPECT_EQ(sim.Screen().Row(), 1);
    EXPECT_EQ(sim.Screen().WindowBottom(), 23);
  });
}

std::string MinutesField(SimPlatform& sim) { return sim.Screen().RowText(24).substr(75, 4); }

TEST(TimeLimitTest, ThirtyMinuteCallCountsDownWarnsAndEnds) {
  for (int startHour : {10, 23}) {  // the second call crosses midnight
    SimPlatform sim;
    sim.SetClock(startHour, startHour == 10 ? 0 : 50, 0);
    InstallRemote(sim, {.minutes = "30"});
    std::vector<std::string> fields;
    std::string beforeEnd;
    CallOutcome outcome = RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          ClearScreen(d);
          fields.push_back(MinutesField(sim));
          sim.mono += 1;
          SendText(d, "");
          fields.push_back(MinutesField(sim));
          for (double at : {1560.0, 1561.0, 1621.0, 1681.0, 1740.0}) {
            sim.mono = at + 0.5;
            SendText(d, "");
          }
          fields.push_back(MinutesField(sim));
          beforeEnd = sim.Received();
          sim.mono = 1741.5;
          SendText(d, "tail");
          ADD_FAILURE() << "the call went on past its time";
        },
        Ending::kMayExit);
    EXPECT_EQ(outcome, CallOutcome::kEnded);
    EXPECT_EQ(fields, (std::vector<std::string>{" 29 ", " 28 ", " 0  "})) << startHour;
    for (const char* m : {" 2", " 1", " 0"}) {
      std::string w = std::string("** You have") + m + " minutes remaining! **\n\a\r\n";
      EXPECT_EQ(Count(beforeEnd, w), 1) << m;
    }
    std::string end = sim.Received().substr(beforeEnd.size());
    EXPECT_EQ(end, "tail\r\n\x1b[1;31;40mtailTIME LIMIT EXCEEDED!\r");
    EXPECT_EQ(sim.lineLog.front(), "read-control");  // read before the close
    EXPECT_TRUE(sim.control & modem::kDtr);
  }
}

TEST(TimeLimitTest, MinutesFieldAfterMidnightIsTheRealRemainder) {
  SimPlatform sim;
  sim.SetClock(23, 50, 0);
  InstallRemote(sim, {.minutes = "45"});
  RunCall(sim, "KVL.CFG", [&](Door& d) {
    sim.mono = 15 * 60;  // 00:05:00
    ClearScreen(d);
    EXPECT_EQ(MinutesField(sim), " 29 ");
    EXPECT_EQ(SecondsSinceMidnight(d), 300);
  });
}

TEST(TimeLimitTest, OneMinuteAndZeroMinuteAllowances) {
  for (const char* minutes : {"1", "0", ""}) {
    SimPlatform sim;
    InstallRemote(sim, {.minutes = minutes});
    int sent = 0;
    RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          if (std::string(minutes) == "1") {
            SendText(d, "");
            ++sent;
            sim.mono += 1;
          }
          SendText(d, "");
          ++sent;
        },
        Ending::kMayExit);
    EXPECT_NE(sim.Received().find("TIME LIMIT EXCEEDED!"), std::string::npos) << minutes;
    EXPECT_EQ(sent, std::string(minutes) == "1" ? 1 : 0);
  }
}

// A character typed into column 80 leaves the cursor waiting to wrap, as on the PC:
// its erase blanks column 80, and the status line's refresh keeps the wait.
TEST(OutputTest, ColumnEightyKeepsItsPendingWrapForTheEraseAndTheStatusLine) {
  SimPlatform sim;
  sim.Type("ABCDEF\bF\r");
  RunCall(sim, "LOCAL", [&](Door& d) {
    TextScreen& s = sim.Screen();
    GotoXY(d, 5, 75);
    EXPECT_EQ(ReadLine(d), "ABCDEF");
    EXPECT_EQ(s.RowText(5).substr(74), "ABCDEF");

    GotoXY(d, 7, 75);
    s.Print("ABCDEF");
    s.Print(kLocalErase);
    EXPECT_EQ(s.RowText(7).substr(74), "ABCDE ") << "the erase blanks the cell it erases";
    EXPECT_EQ(s.Col(), 80);
    s.Print("F");
    EXPECT_EQ(s.RowText(7).substr(74), "ABCDEF");
    EXPECT_TRUE(s.WrapPending());

    d.clock.LastShownMinutes.clear();  // the minutes field is due for a refresh
    UpdateMinutesLeft(d, CallClock(d));
    EXPECT_TRUE(s.WrapPending());
    s.Print("G");
    EXPECT_EQ(s.RowText(7).substr(74), "ABCDEF");
    EXPECT_EQ(s.At(8, 1).ch, 'G');
  });
}

// A door that writes to a live line and never waits is stopped by the simulated line, as
// one that never stops waiting is, before its bytes fill the memory.
TEST(SimulatedLineTest, ADoorThatNeverStopsWritingIsStopped) {
  SimPlatform sim;
  InstallRemote(sim);
  sim.writeLimit = 1000;
  long sends = 0;
  EXPECT_THROW(RunCall(sim, "KVL.CFG",
                       [&](Door& d) {
                         d.out.NonStop = true;  // no pager to wait at
                         for (;;) {
                           SendText(d, std::string(5000, 'x'));
                           ++sends;
                         }
                       }),
               std::runtime_error);
  EXPECT_GT(sends, 100);
  EXPECT_LE(sim.writes, 1001);
}

}  // namespace
}  // namespace kvl::test
