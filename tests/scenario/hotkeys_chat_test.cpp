// The sysop's chat (F7 to open, F8 to close) on the simulated platform: what both
// screens show, the line filling at column 72, and what the chat does to the time
// limit and to the line input it interrupts.
#include <gtest/gtest.h>

#include "door/clock.h"
#include "door/hotkeys.h"
#include "door/input.h"
#include "door/output.h"
#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

const std::string kBlue = "\x1b[1;34;40m";
const std::string kRed = "\x1b[1;31;40m";
const std::string kOpening = "\r\n\r\n\x1b[1;32;40mSysop CHAT active...\r\n\r\n";
const std::string kClosing =
    "\r\n\x1b[1;32;40mSysop CHAT Deactivated.  Press <ENTER> to continue...\r\n\r\n";

// Each byte preceded by the colour of its side, as the caller receives chat text.
std::string Coloured(const std::string& colour, const std::string& text) {
  std::string out;
  for (char c : text) out += colour + c;
  return out;
}

// The first local row (from the top) whose text begins with `prefix`; 0 if none.
int RowStarting(SimPlatform& sim, const std::string& prefix) {
  for (int r = 1; r <= 25; ++r)
    if (sim.Screen().RowText(r).rfind(prefix, 0) == 0) return r;
  return 0;
}

// A remote call that clears the screen, then scripts the keys and caller bytes of
// `script`; the door meets the F7 among them at its next look at the keyboard.
void ChatOnClearScreen(SimPlatform& sim, const std::function<void()>& script,
                       const std::function<void(Door&)>& after = {}) {
  RunCall(sim, "KVL.CFG", [&](Door& d) {
    ClearScreen(d);
    sim.Received().clear();
    script();
    PollHotKeys(d);
    EXPECT_FALSE(d.keys.inChat);
    if (after) after(d);
  });
}

TEST(ChatTest, EachSideTypesInItsColourOnBothScreens) {
  struct Side {
    bool caller;
    std::string escape;
    int fg;
  } sides[] = {{false, kBlue, 9}, {true, kRed, 12}};
  for (const Side& side : sides) {
    SimPlatform sim;
    InstallRemote(sim);
    ChatOnClearScreen(sim, [&] {
      sim.Press(Key::Scan(scan::kF7));
      if (side.caller)
        sim.CallerTypes("hello\r");
      else
        sim.Type("hello\r");
      sim.Press(Key::Scan(scan::kF8));
    });
    // The saved text buffer was empty: the closing ends with one more empty line.
    EXPECT_EQ(sim.Received(),
              kOpening + Coloured(side.escape, "hello\r") + "\n" + kClosing + "\r\n")
        << side.caller;
    int top = RowStarting(sim, "Sysop CHAT active...");
    ASSERT_GT(top, 0);
    EXPECT_EQ(LocalRows(sim, top, top + 6),
              "Sysop CHAT active...\nSysop, press F8 to exit.\n\nhello\n\n"
              "Sysop CHAT Deactivated.  Press <ENTER> to continue...\n\n");
    EXPECT_EQ(sim.Screen().At(top, 1).fg, 10);
    EXPECT_EQ(sim.Screen().At(top + 1, 1).fg, 15);  // the sysop's own hint, local only
    for (int col = 1; col <= 5; ++col) EXPECT_EQ(sim.Screen().At(top + 3, col).fg, side.fg);
  }
}

TEST(ChatTest, EscFromTheCallerIsEchoedAndTheChatGoesOn) {
  SimPlatform sim;
  InstallRemote(sim);
  ChatOnClearScreen(sim, [&] {
    sim.Press(Key::Scan(scan::kF7));
    sim.CallerTypes("\x1b");
    sim.Advance(1);
    sim.Type("x");
    sim.Press(Key::Scan(scan::kF8));
  });
  EXPECT_EQ(sim.Received(), kOpening + kRed + "\x1b" + kBlue + "x" + kClosing + "\r\n");
}

TEST(ChatTest, SysopCursorKeyIsShownAndSentAsTwoCharacters) {
  SimPlatform sim;
  InstallRemote(sim);
  ChatOnClearScreen(sim, [&] {
    sim.Press(Key::Scan(scan::kF7));
    sim.Press(Key::Scan(scan::kUp));
    sim.Press(Key::Scan(scan::kF8));
  });
  EXPECT_EQ(sim.Received(),
            kOpening + kBlue + std::string(1, '\0') + kBlue + "H" + kClosing + "\r\n");
  int row = RowStarting(sim, "Sysop, press F8") + 2;
  EXPECT_EQ(sim.Screen().At(row, 1).ch, 0);
  EXPECT_EQ(sim.Screen().At(row, 2).ch, 'H');
}

TEST(ChatTest, SecondF7InsideAChatOpensNothingAndIsNotKept) {
  SimPlatform sim;
  InstallRemote(sim);
  ChatOnClearScreen(
      sim,
      [&] {
        sim.Press(Key::Scan(scan::kF7));
        sim.Type("a");
        sim.Advance(1);  // the chat is open when the second F7 comes
        sim.Press(Key::Scan(scan::kF7));
        sim.Type("b");
        sim.Press(Key::Scan(scan::kF8));
      },
      [&](Door& d) {
        SendText(d, "after");
        EXPECT_EQ(Count(sim.Received(), "Sysop CHAT active..."), 1);
        EXPECT_FALSE(d.keys.chatRequested);
      });
  EXPECT_NE(sim.Received().find(kBlue + "a" + kBlue + "b" + kClosing), std::string::npos);
}

// The word begun at column 68: its fifth letter lands in column 72, and the five
// letters are taken back on both screens and written again on the next line.
TEST(ChatTest, WordRunningPastColumn72MovesWholeToTheNextLine) {
  SimPlatform sim;
  InstallRemote(sim);
  ChatOnClearScreen(sim, [&] {
    sim.Press(Key::Scan(scan::kF7));
    sim.Type(std::string(66, 'a') + " abcdefgh");
    sim.Press(Key::Scan(scan::kF8));
  });
  std::string chat = Coloured(kBlue, std::string(66, 'a') + " abcde");
  for (int i = 0; i < 5; ++i) chat += "\b \b";
  chat += "\r\nabcde" + Coloured(kBlue, "fgh");
  EXPECT_EQ(sim.Received(), kOpening + chat + kClosing + "\r\n");
  int row = RowStarting(sim, "Sysop, press F8") + 2;
  EXPECT_EQ(LocalRows(sim, row, row + 1), std::string(66, 'a') + "\nabcdefgh\n");
}

TEST(ChatTest, LineFillingKeepsWordsOfTwelveLettersOrMore) {
  struct Case {
    bool caller;
    int start;  // the column the word begins in
    std::string word;
    std::string line1, line2;  // the two local rows after the typing
  } cases[] = {
      // 11 letters in when the line fills: they move.
      {false, 62, "abcdefghijklm", std::string(60, 'a'), "abcdefghijklm"},
      // 12 letters in: the word stays and the line breaks behind it.
      {false, 61, "abcdefghijklmn", std::string(59, 'a') + " abcdefghijkl", "mn"},
      {true, 61, "abcdefghijklmn", std::string(59, 'a') + " abcdefghijkl", "mn"},
      // A line with no blank at all breaks after column 72.
      {false, 1, std::string(75, 'z'), std::string(72, 'z'), "zzz"},
      // The word holds what both sides typed since the last blank.
      {true, 68, "ab", std::string(66, 'a'), "abcdef"},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    InstallRemote(sim);
    ChatOnClearScreen(sim, [&] {
      sim.Press(Key::Scan(scan::kF7));
      std::string line = c.start > 1 ? std::string(c.start - 2, 'a') + " " + c.word : c.word;
      if (c.caller)
        sim.CallerTypes(line);
      else
        sim.Type(line);
      if (c.line2 == "abcdef") {  // the sysop finishes the caller's word
        sim.Advance(1);
        sim.Type("cdef");
      }
      sim.Press(Key::Scan(scan::kF8));
    });
    int row = RowStarting(sim, "Sysop, press F8") + 2;
    EXPECT_EQ(LocalRows(sim, row, row + 1), c.line1 + "\n" + c.line2 + "\n") << c.start;
    std::size_t moved = c.line1.size() < static_cast<std::size_t>(c.start) ? 73 - c.start : 0;
    EXPECT_EQ(Count(sim.Received(), "\b \b"), static_cast<int>(moved)) << c.start;
    // Opening 4, the break 1, closing 3 and the empty saved text 1.
    EXPECT_EQ(Count(sim.Received(), "\r\n"), 9) << c.start;
  }
}

TEST(ChatTest, BackspaceErasesOnBothScreensAndTheWordFollowsTheScreen) {
  struct Case {
    std::string typed;
    std::string line1, line2;
  } cases[] = {
      // The erased letter leaves the word: 5 letters at the break, and they move.
      {std::string(66, 'a') + " abX\bcdefg", std::string(66, 'a'), "abcdefg"},
      // A blank taken back joins the word before it again: all of it moves.
      {std::string(60, 'a') + " abcdef \bghijk", std::string(60, 'a'), "abcdefghijk"},
      // Erasing back into the word before: the whole long word stays, the line breaks.
      {std::string(66, 'a') + " xy\b\b\bbcdefg", std::string(66, 'a') + "bcdefg", ""},
  };
  for (const Case& c : cases) {
    for (bool caller : {false, true}) {
      SimPlatform sim;
      InstallRemote(sim);
      ChatOnClearScreen(sim, [&] {
        sim.Press(Key::Scan(scan::kF7));
        if (caller)
          sim.CallerTypes(c.typed);
        else
          sim.Type(c.typed);
        sim.Press(Key::Scan(scan::kF8));
      });
      int row = RowStarting(sim, "Sysop, press F8") + 2;
      EXPECT_EQ(LocalRows(sim, row, row + 1), c.line1 + "\n" + c.line2 + "\n")
          << c.typed << " caller " << caller;
      // A backspace is erased, never echoed in colour.
      EXPECT_EQ(Count(sim.Received(), "m\b"), 0);
    }
  }
}

TEST(ChatTest, ChatTimeIsNotChargedToTheCaller) {
  SimPlatform sim;
  InstallRemote(sim, {.minutes = "13"});  // 12 minutes left once the door has started
  sim.Press(Key::Scan(scan::kF7));
  sim.Type("hi");
  sim.Advance(600);
  sim.Press(Key::Scan(scan::kF8));
  RunCall(sim, "KVL.CFG", [&](Door& d) {
    double end = d.call.CallEnd;
    EXPECT_EQ(MinutesRemaining(d), 12);
    double before = CallClock(d);
    PollHotKeys(d);
    double chat = CallClock(d) - before;
    EXPECT_GE(chat, 600);
    EXPECT_EQ(d.call.CallEnd, end + chat);
    EXPECT_EQ(MinutesRemaining(d), 12);
    EXPECT_EQ(TrimRight(sim.Screen().RowText(24)).substr(75), " 12");
  });
}

TEST(ChatTest, ChatDuringTheTimeWarningsDoesNotEndTheCall) {
  SimPlatform sim;
  InstallRemote(sim, {.minutes = "3"});  // two minutes: inside the warnings
  sim.Press(Key::Scan(scan::kF7));
  sim.Advance(600);
  sim.Press(Key::Scan(scan::kF8));
  sim.CallerTypes("\r");
  RunCall(
      sim, "KVL.CFG",
      [&](Door& d) {
        ReadLine(d);
        EXPECT_EQ(sim.Received().find("TIME LIMIT"), std::string::npos);
        EXPECT_EQ(MinutesRemaining(d), 2);
      },
      Ending::kMayExit);
}

// A chat inside a ReadLine: the answer typed so far is dropped, its last
// character is written again on a line of its own, and the input gives up 240
// seconds after the chat instead of 300 after the prompt.
TEST(ChatTest, InterruptedReadLineLosesItsAnswerAndGetsFourMinutes) {
  struct Case {
    double wait;
    bool timedOut;
  } cases[] = {{230, false}, {250, true}};
  for (const Case& c : cases) {
    SimPlatform sim;
    InstallRemote(sim);
    sim.CallerTypes("abc");
    sim.Advance(1);
    sim.Press(Key::Scan(scan::kF7));
    sim.Advance(200);
    sim.Press(Key::Scan(scan::kF8));
    sim.Advance(c.wait);
    sim.CallerTypes("d\r");
    std::string answer = "(none)";
    RunCall(
        sim, "KVL.CFG",
        [&](Door& d) {
          sim.Received().clear();
          answer = ReadLine(d);
        },
        Ending::kMayExit);
    EXPECT_EQ(sim.Received().find("abc" + kOpening), 0u) << c.wait;
    EXPECT_NE(sim.Received().find(kClosing + "c\r\n"), std::string::npos) << c.wait;
    if (c.timedOut) {
      EXPECT_EQ(answer, "(none)");
      EXPECT_NE(sim.Received().find("No input in 5 minutes!  Returning to BBS."),
                std::string::npos);
      EXPECT_FALSE(sim.lineOpen);
    } else {
      EXPECT_EQ(answer, "d");
    }
  }
}

TEST(ChatTest, SendBackDuringAChatEndsTheCall) {
  SimPlatform sim;
  InstallRemote(sim);
  sim.Press(Key::Scan(scan::kF7));
  sim.Type("hi");
  sim.Advance(1);
  sim.Press(Key::Scan(scan::kF10));
  bool returned = false;
  RunCall(
      sim, "KVL.CFG",
      [&](Door& d) {
        sim.Received().clear();
        PollHotKeys(d);
        returned = true;
      },
      Ending::kMayExit);
  EXPECT_FALSE(returned);
  EXPECT_EQ(sim.Received().find(kOpening + Coloured(kBlue, "hi")), 0u);
  EXPECT_NE(sim.Received().find("Sysop has requested that you return to "), std::string::npos);
  EXPECT_EQ(sim.Received().find("Deactivated"), std::string::npos);
  EXPECT_FALSE(sim.lineOpen);
  EXPECT_TRUE(sim.control & modem::kDtr);
}

TEST(ChatTest, CarrierLostDuringAChatEndsIt) {
  SimPlatform sim;
  InstallRemote(sim);
  sim.Press(Key::Scan(scan::kF7));
  sim.Type("hi");
  sim.DropCarrierNow();
  sim.Advance(1);
  sim.Type("never");
  bool returned = false;
  RunCall(
      sim, "KVL.CFG",
      [&](Door& d) {
        PollHotKeys(d);
        returned = true;
      },
      Ending::kMayExit);
  EXPECT_FALSE(returned);
  EXPECT_EQ(TrimRight(sim.Screen().RowText(5)),
            std::string(19, ' ') + "Carrier Dropped - Returning to Main Board");
  EXPECT_EQ(LocalRows(sim, 1, 25).find("never"), std::string::npos);
  EXPECT_FALSE(sim.lineOpen);
  EXPECT_TRUE(sim.control & modem::kDtr);
}

}  // namespace
}  // namespace kvl::test
