// Bad input from outside, one row each: drop files, KVL.CFG, KVL.SCO, KVL.TXT
// and a caller's bytes. Each row is a whole remote call on the simulated
// platform; it ends through the error handler or as the file's rules say, never
// in a crash, a hang or a score file changed by anything but a finished save.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "door/config.h"
#include "game/scores.h"
#include "tests/support/scenario.h"

namespace kvl::test {
namespace {

const std::string kScores =
    "\"Last Winner\",250000\r\n"
    "\"Big Spender\",90000,\"04-01-1992\"\r\n"
    "\"Jane Caller\",7000,\"04-02-1992\"\r\n";

std::string Instructions(int lines) {
  std::string t;
  for (int i = 1; i <= lines; ++i) t += " Rule " + std::to_string(i) + ".\r\n";
  return t;
}

// DOOR.SYS lines 1 to 21 as InstallRemote writes them, with `eol` line ends.
std::string DoorSys(const std::map<int, std::string>& changed = {},
                    const std::string& eol = "\r\n") {
  std::map<int, std::string> l = {{1, "COM1:"},        {2, "2400"}, {3, "8"},   {4, "1"},
                                  {10, "Jane Caller"}, {19, "45"},  {20, "GR"}, {21, "24"}};
  for (const auto& [n, text] : changed) l[n] = text;
  std::string s;
  for (int i = 1; i <= 21; ++i) s += l[i] + eol;
  return s;
}

std::string Binary() {
  std::string s;
  for (int rep = 0; rep < 4; ++rep)
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

enum class End {
  kTimeLimit,  // the minutes granted are used up at the first output
  kLeft,       // reached the menu and left from it
  kSaved,      // played a game and saved it
  kFailure,    // the error handler ended the call
};

struct Row {
  const char* name;
  std::function<void(SimPlatform&)> arrange;  // puts the bad input in place
  End end;
  int code = 0, location = 0;                 // of a failure
  std::function<void(SimPlatform&)> check{};  // what else the row's rules say
  std::string menu = "4";                     // the caller's choice at the menu
};

std::string PrintRow(const testing::TestParamInfo<Row>& info) { return info.param.name; }
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

bool Shows(SimPlatform& sim, const std::string& text) {
  return LocalRows(sim, 1, 25).find(text) != std::string::npos;
}

// Whenever the door waits, the steps of `opening` run first, one each; then the
// caller answers the prompt on the cursor's row, up to 60 times, after which
// the door's own time-out has to end the call. The menu gets the choices of
// `menu` in turn, the last one again and again.
void AnswerPrompts(SimPlatform& sim, const std::string& menu,
                   std::deque<std::function<void()>> opening = {}) {
  auto left = std::make_shared<int>(60);
  auto choice = std::make_shared<std::size_t>(0);
  auto steps = std::make_shared<std::deque<std::function<void()>>>(std::move(opening));
  sim.whenIdle = [&sim, menu, left, choice, steps] {
    if (!steps->empty()) {
      auto step = std::move(steps->front());
      steps->pop_front();
      return step();
    }
    if ((*left)-- <= 0) return;
    std::string row = sim.Screen().RowText(sim.Screen().Row());
    auto has = [&](const char* t) { return row.find(t) != std::string::npos; };
    std::string reply;
    if (has("Enter your selection ==>")) {
      reply = menu.substr(std::min(*choice, menu.size() - 1), 1);
      ++*choice;
    } else if (has("Do you really want to quit")) {
      reply = "Y";
    } else if (has("]igh or [L]ow.")) {
      reply = "L";
    } else if (has("]tand or [Q]uit.")) {
      reply = "Q";
    } else if (has("Do you wish to see the scores")) {
      reply = "N";
    }
    if (sim.lineOpen)
      sim.CallerTypes(reply + "\r");
    else
      sim.Type(reply + "\r");
  };
}

class BadInputTest : public testing::TestWithParam<Row> {};

TEST_P(BadInputTest, EndsAsItsRulesSay) {
  const Row& row = GetParam();
  SimPlatform sim;
  sim.waitLimit = 200'000;
  InstallRemote(sim);
  sim.files["KVL.TXT"] = Instructions(30);
  sim.files["KVL.SCO"] = kScores;
  row.arrange(sim);
  const std::map<std::string, std::string> before = sim.files;
  AnswerPrompts(sim, row.menu);

  CallOutcome outcome = CallOutcome::kEnded;
  ASSERT_NO_THROW(outcome = RunWholeCall(sim, "KVL.CFG")) << LocalRows(sim, 1, 25);

  const std::string log = sim.files.count("DPERR.LOG") ? sim.files["DPERR.LOG"] : "";
  if (row.end == End::kFailure) {
    EXPECT_EQ(outcome, CallOutcome::kFailed);
    EXPECT_EQ(log.rfind("Korvalo ERROR " + std::to_string(row.code) + " at line " +
                            std::to_string(row.location) + " on 04-02-1992 at ",
                        0),
              0u)
        << log;
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << "one line";
    EXPECT_TRUE(Shows(sim, "Please notify SYSOP: Pgm failure in Korvalo"));
  } else {
    EXPECT_EQ(outcome, CallOutcome::kEnded);
    EXPECT_EQ(log, "") << LocalRows(sim, 1, 25);
  }
  EXPECT_EQ(Shows(sim, "TIME LIMIT EXCEEDED!"), row.end == End::kTimeLimit)
      << LocalRows(sim, 1, 25);
  if (row.end == End::kLeft) {
    EXPECT_NE(sim.Received().find("Closing Door and Returning to "), std::string::npos);
  }
  EXPECT_FALSE(sim.lineOpen) << "every way out closes the line";

  if (row.end == End::kSaved) {
    ScoreTable t;
    ASSERT_EQ(ReadScoreText(sim.files["KVL.SCO"], t), 0) << "the saved file reads back";
    EXPECT_NE(sim.files["KVL.SCO"].find("\"Jane Caller\","), std::string::npos);
  } else {
    EXPECT_EQ(sim.files["KVL.SCO"], before.at("KVL.SCO")) << "nothing saved, nothing changed";
  }
  // The door writes no file but the score file, the log and the bulletins it is told of.
  for (const auto& [name, content] : sim.files) {
    if (name == "KVL.SCO" || name == "DPERR.LOG") continue;
    auto it = before.find(name);
    EXPECT_TRUE(it != before.end() && it->second == content) << name << " written";
  }
  if (row.check) row.check(sim);
}

void DropFile(SimPlatform& sim, const std::string& text, const char* kind = "2") {
  RemoteCaller rc;
  rc.bbsKind = kind;
  InstallRemote(sim, rc);
  sim.files["DOOR.SYS"] = text;
}

// CALLINFO.BBS lines 1 to 30: name, rate code "0", minutes, COLOR, COM1.
std::string CallInfo(const std::map<int, std::string>& changed = {}) {
  std::map<int, std::string> l = {{1, "Jane Caller"}, {2, "0"},  {5, "45"},
                                  {6, "COLOR"},       {27, "8"}, {29, "COM1"}};
  for (const auto& [n, text] : changed) l[n] = text;
  std::string s;
  for (int i = 1; i <= 30; ++i) s += l[i] + "\r\n";
  return s;
}

std::string Lines(int n) {
  std::string s = DoorSys();
  for (int i = 22; i <= n; ++i) s += "extra line " + std::to_string(i) + "\r\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    DropFiles, BadInputTest,
    testing::Values(
        // Missing lines are empty, and no minutes end the call at once.
        Row{"Empty", [](SimPlatform& s) { DropFile(s, ""); }, End::kTimeLimit},
        Row{"EmptyCallInfo", [](SimPlatform& s) { DropFile(s, "", "1"); }, End::kTimeLimit},
        Row{"OneLine", [](SimPlatform& s) { DropFile(s, "COM1:\r\n"); }, End::kTimeLimit},
        Row{"OneLineCallInfo", [](SimPlatform& s) { DropFile(s, "Jane Caller\r\n", "1"); },
            End::kTimeLimit},
        Row{"Binary", [](SimPlatform& s) { DropFile(s, Binary()); }, End::kTimeLimit},
        Row{"BinaryCallInfo", [](SimPlatform& s) { DropFile(s, Binary(), "1"); }, End::kTimeLimit},
        Row{"NonNumericMinutes",
            [](SimPlatform& s) {
              DropFile(s, DoorSys({{19, "forty"}}));
            },
            End::kTimeLimit},
        Row{"NonNumericMinutesCallInfo",
            [](SimPlatform& s) {
              DropFile(s, CallInfo({{5, "lots"}}), "1");
            },
            End::kTimeLimit},
        // A name of 1 MB is the caller's name: the call goes on, and a game saves it.
        Row{"MegabyteLine",
            [](SimPlatform& s) {
              DropFile(s, DoorSys({{10, std::string(1 << 20, 'M')}}));
            },
            End::kSaved, 0, 0,
            [](SimPlatform& s) {
              ScoreTable t;
              ASSERT_EQ(ReadScoreText(s.files["KVL.SCO"], t), 0);
              bool found = false;
              for (const PlayerRecord& r : t.records) found |= r.PlayerName.size() == 1u << 20;
              EXPECT_TRUE(found);
            },
            "1"},
        Row{"MegabyteLineCallInfo",
            [](SimPlatform& s) {
              DropFile(s, CallInfo({{1, std::string(1 << 20, 'M')}}), "1");
            },
            End::kLeft},
        // Bare LF ends lines as CR LF does: the same caller in colour.
        Row{"BareLf", [](SimPlatform& s) { DropFile(s, DoorSys({}, "\n")); }, End::kLeft, 0, 0,
            [](SimPlatform& s) {
              EXPECT_NE(s.Screen().RowText(24).find("Jane Caller"), std::string::npos);
              EXPECT_NE(s.received.find("\x1b[1;37;40m"), std::string::npos);
              EXPECT_EQ(s.openedSettings, "COM1:2400,N,8,1,CS,DS,CD");
            }},
        Row{"TwoHundredLines", [](SimPlatform& s) { DropFile(s, Lines(200)); }, End::kLeft, 0, 0,
            [](SimPlatform& s) { EXPECT_EQ(s.openedSettings, "COM1:2400,N,8,1,CS,DS,CD"); }},
        // A caller name holding Ctrl-Z is stored so that the next call still reads the file.
        Row{"CtrlZInTheName",
            [](SimPlatform& s) {
              DropFile(s, DoorSys({{10, "Ctrl\x1aZed"}}));
            },
            End::kSaved, 0, 0,
            [](SimPlatform& s) {
              ScoreTable t;
              ASSERT_EQ(ReadScoreText(s.files["KVL.SCO"], t), 0);
              ASSERT_EQ(t.RecordCount(), 3);
              EXPECT_EQ(t.records[2].PlayerName, "Ctrl Zed");
            },
            "1"}),
    PrintRow);

std::string Config(int lines, const std::string& eol = "\r\n") {
  const char* l[] = {"2", "Main Board", "Sam", "Sysop", "DOOR.SYS", "NO", "", ""};
  std::string s;
  for (int i = 0; i < lines; ++i) s += std::string(l[i]) + eol;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    ConfigFiles, BadInputTest,
    testing::Values(
        Row{"NoLines", [](SimPlatform& s) { s.files["KVL.CFG"] = ""; }, End::kFailure,
            fail::kInputPastEnd, 110},
        Row{"FiveLines", [](SimPlatform& s) { s.files["KVL.CFG"] = Config(5); }, End::kFailure,
            fail::kInputPastEnd, 110},
        // No bulletin lines: a game is played and saved, and no bulletin written.
        Row{"SixLines",
            [](SimPlatform& s) { s.files["KVL.CFG"] = Config(6); },
            End::kSaved,
            0,
            0,
            {},
            "1"},
        Row{"BareLf", [](SimPlatform& s) { s.files["KVL.CFG"] = Config(8, "\n") + "\n"; },
            End::kLeft, 0, 0,
            [](SimPlatform& s) {
              EXPECT_EQ(s.openedSettings, "COM1:2400,N,8,1,CS,DS,CD");
              EXPECT_NE(s.received.find("Velmora and Main Board Presents..."), std::string::npos)
                  << "the BBS name of line 2";
            }},
        // The rate is the driver's to refuse; the Linux driver answers 5 for one it lacks.
        Row{"LineSixGarbage",
            [](SimPlatform& s) {
              s.files["KVL.CFG"] =
                  "2\r\nMain Board\r\nSam\r\nSysop\r\nDOOR.SYS\r\nf@st\x01\xff\r\n";
              s.openResult = fail::kIllegalCall;
            },
            End::kFailure, fail::kIllegalCall, 300,
            [](SimPlatform& s) {
              EXPECT_EQ(s.openedSettings, "COM1:F@ST\x01\xff,N,8,1,CS,DS,CD");
            }}),
    PrintRow);

void Scores(SimPlatform& sim, const std::string& text) { sim.files["KVL.SCO"] = text; }

std::string ManyRecords(int n) {
  std::string s = "\"Last Winner\",250000\r\n";
  for (int i = 0; i < n; ++i)
    s += "\"Player " + std::to_string(i) + "\"," + std::to_string(900000 - i) +
         ",\"04-01-1992\"\r\n";
  return s + "\"Jane Caller\",7000,\"04-02-1992\"\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    ScoreFiles, BadInputTest,
    testing::Values(
        Row{"UnterminatedQuote",
            [](SimPlatform& s) { Scores(s, "\"\",0\r\n\"Bob Jones,5000\r\n"); }, End::kFailure,
            fail::kInputPastEnd, 410},
        Row{"TextScore",
            [](SimPlatform& s) { Scores(s, "\"\",0\r\n\"Bob\",lots,\"04-01-1992\"\r\n"); },
            End::kFailure, 13, 410},
        Row{"NoHeader",
            [](SimPlatform& s) {
              Scores(s, "\"Bob\",5000,\"04-01-1992\"\r\n\"Ann\",3000,\"04-01-1992\"\r\n");
            },
            End::kFailure, 13, 410},
        // Beyond what a double holds is no number.
        Row{"OneE309",
            [](SimPlatform& s) { Scores(s, "\"\",0\r\n\"Bob\",1e309,\"04-02-1992\"\r\n"); },
            End::kFailure, 13, 410},
        // The largest scores and a negative zero are numbers, and a save keeps them.
        Row{"OneE308",
            [](SimPlatform& s) { Scores(s, "\"\",0\r\n\"Bob\",1e308,\"04-02-1992\"\r\n"); },
            End::kSaved, 0, 0,
            [](SimPlatform& s) {
              ScoreTable t;
              ASSERT_EQ(ReadScoreText(s.files["KVL.SCO"], t), 0);
              ASSERT_EQ(t.RecordCount(), 2);
              EXPECT_EQ(t.records[0].PlayerName, "Bob");
              EXPECT_EQ(t.records[0].Score, 1e308);
            },
            "1"},
        Row{"NegativeZero",
            [](SimPlatform& s) {
              Scores(s,
                     "\"Zed\",-0\r\n\"Bob\",-0,\"04-02-1992\"\r\n\"Jane "
                     "Caller\",-0,\"04-02-1992\"\r\n");
            },
            End::kSaved, 0, 0,
            [](SimPlatform& s) {
              EXPECT_NE(s.received.find("Last time you played, you went bankrupt!"),
                        std::string::npos)
                  << "a score of -0 is below 1";
              EXPECT_EQ(s.files["KVL.SCO"].find(",-0"), std::string::npos) << s.files["KVL.SCO"];
              EXPECT_NE(s.files["KVL.SCO"].find("\"Bob\",0,\"04-02-1992\""), std::string::npos);
            },
            "1"},
        // Ctrl-Z is the end of the file only where it ends the file; inside, a byte of a
        // name (an older door stored it so). The save writes it as a blank.
        Row{"CtrlZInsideAndAtTheEnd",
            [](SimPlatform& s) {
              Scores(s,
                     "\"\",0\r\n\"Ctrl\x1aZed\",9000,\"04-01-1992\"\r\n"
                     "\"Jane Caller\",7000,\"04-02-1992\"\r\n\x1a\x1a");
            },
            End::kSaved, 0, 0,
            [](SimPlatform& s) {
              EXPECT_NE(s.received.find("$7,000"), std::string::npos) << "the caller was found";
              EXPECT_EQ(s.files["KVL.SCO"].find('\x1a'), std::string::npos);
              ScoreTable t;
              ASSERT_EQ(ReadScoreText(s.files["KVL.SCO"], t), 0);
              ASSERT_EQ(t.RecordCount(), 2);
              EXPECT_EQ(t.records[0].PlayerName, "Ctrl Zed");
              EXPECT_EQ(t.records[1].PlayerName, "Jane Caller");
            },
            "1"},
        Row{"TenThousandRecords", [](SimPlatform& s) { Scores(s, ManyRecords(10000)); },
            End::kSaved, 0, 0,
            [](SimPlatform& s) {
              ScoreTable t;
              ASSERT_EQ(ReadScoreText(s.files["KVL.SCO"], t), 0);
              EXPECT_EQ(t.RecordCount(), 10001) << "the caller's own record was found";
            },
            "1"}),
    PrintRow);

// The caller reads the instructions (menu 3), then leaves.
const char* kInstructionsThenLeave = "34";

INSTANTIATE_TEST_SUITE_P(
    InstructionFiles, BadInputTest,
    testing::Values(
        Row{"Binary", [](SimPlatform& s) { s.files["KVL.TXT"] = Binary(); }, End::kLeft, 0, 0,
            [](SimPlatform& s) {
              for (const std::string& line : SplitLines(Binary()))
                EXPECT_NE(s.received.find(line), std::string::npos) << "sent as it stands";
            },
            kInstructionsThenLeave},
        Row{"Ansi",
            [](SimPlatform& s) {
              s.files["KVL.TXT"] = "\x1b[2J\x1b[1;33mHOW TO PLAY\x1b[0m\r\nJoker!\r\n";
            },
            End::kLeft, 0, 0,
            [](SimPlatform& s) {
              EXPECT_NE(s.received.find("\x1b[2J\x1b[1;33mHOW TO PLAY\x1b[0m\r\n"),
                        std::string::npos);
            },
            kInstructionsThenLeave},
        // A DOS editor's Ctrl-Z at the end is no text; one inside is a byte like any other.
        Row{"CtrlZ",
            [](SimPlatform& s) {
              s.files["KVL.TXT"] =
                  "Rule one.\r\nA\x1a"
                  "B\r\nLast rule.\r\n\x1a";
            },
            End::kLeft, 0, 0,
            [](SimPlatform& s) {
              EXPECT_NE(s.received.find("A\x1a"
                                        "B"),
                        std::string::npos);
              EXPECT_EQ(s.received.find('\x1a'), s.received.rfind('\x1a')) << "only the inner one";
            },
            kInstructionsThenLeave},
        Row{"TenKilobyteLines",
            [](SimPlatform& s) {
              s.files["KVL.TXT"] = std::string(10240, 'a') + "\r\n" + std::string(10240, 'b');
            },
            End::kLeft, 0, 0,
            [](SimPlatform& s) {
              EXPECT_NE(s.received.find(std::string(10240, 'a') + "\r\n"), std::string::npos);
              EXPECT_NE(s.received.find(std::string(10240, 'b') + "\r\n"), std::string::npos);
            },
            kInstructionsThenLeave}),
    PrintRow);

// The caller's bytes come first, then the answers; the menu sees `bytes` + "\r".
Row CallerSends(const char* name, std::string bytes, End end,
                std::function<void(SimPlatform&)> check) {
  return Row{name,
             [bytes](SimPlatform& s) {
               s.CallerTypes("\r\r");  // the credits and the title
               s.CallerTypes(bytes);
             },
             end,
             0,
             0,
             std::move(check)};
}

int Bells(const std::string& received) {
  int n = 0;
  for (char c : received) n += c == '\a';
  return n;
}

INSTANTIATE_TEST_SUITE_P(
    CallerBytes, BadInputTest,
    testing::Values(
        // On a serial line telnet commands are characters: 251 and 253 stay in
        // the answer, which is no menu choice; the bell, then the menu again.
        CallerSends("TelnetCommands",
                    "\xff\xfb\x01\xff\xfd\x03"
                    "4\r",
                    End::kLeft, [](SimPlatform& s) { EXPECT_EQ(Bells(s.received), 1); }),
        // A NUL is a control character and ignored: the answer is "4".
        CallerSends("Nul",
                    std::string("\0"
                                "4\0\r",
                                4),
                    End::kLeft,
                    [](SimPlatform& s) {
                      EXPECT_EQ(Bells(s.received), 0);
                      EXPECT_TRUE(Shows(s, "Do you really want to quit <Y/N>?"));
                    }),
        // 255 is a character like any above the blank: echoed, and "4" + 255 is no choice.
        CallerSends("Byte255", "4\xff\r", End::kLeft,
                    [](SimPlatform& s) {
                      EXPECT_EQ(Bells(s.received), 1);
                      EXPECT_NE(s.received.find("4\xff\r\n"), std::string::npos);
                    }),
        // 100 KB in one go: all echoed, 255 kept, no choice; the menu again.
        CallerSends("Flood", std::string(100 * 1024, 'x') + "\r", End::kLeft,
                    [](SimPlatform& s) {
                      EXPECT_GE(s.received.size(), 100u * 1024);
                      EXPECT_EQ(Bells(s.received), 1);
                    })),
    PrintRow);

// The sysop opens a chat at the credits' pause, the caller sends escape
// sequences and a flood, the sysop ends the chat; the caller then leaves.
TEST(BadInputChatTest, EscapeSequencesAndAFloodShowAsGlyphs) {
  SimPlatform sim;
  sim.waitLimit = 200'000;
  InstallRemote(sim);
  sim.files["KVL.TXT"] = Instructions(3);
  sim.files["KVL.SCO"] = kScores;
  const std::string escapes = "\x1b[2J\x1b]0;pwned\x07\x1b[31m";
  std::string chatRow;
  int chatColour = 0;
  bool cleared = true;
  AnswerPrompts(sim, "4",
                {[&] { sim.Press(Key::Scan(scan::kF7)); }, [&] { sim.CallerTypes(escapes + "\r"); },
                 [&] {
                   for (int r = 1; r <= 23; ++r) {
                     if (sim.Screen().RowText(r).find("pwned") == std::string::npos) continue;
                     chatRow = TrimRight(sim.Screen().RowText(r));
                     chatColour = sim.Screen().At(r, 1).fg;
                   }
                   cleared =
                       LocalRows(sim, 1, 23).find("Velmora and Main Board") == std::string::npos;
                   sim.CallerTypes(std::string(100 * 1024, 'y') + "\r");
                 },
                 [&] { sim.Press(Key::Scan(scan::kF8)); }});
  CallOutcome outcome = CallOutcome::kFailed;
  ASSERT_NO_THROW(outcome = RunWholeCall(sim, "KVL.CFG"));
  EXPECT_EQ(outcome, CallOutcome::kEnded);
  // Every byte is a glyph on the sysop's screen in the caller's colour: the
  // escape as 27, the bell as nothing (it rings), nothing interpreted.
  EXPECT_EQ(chatRow, "\x1b[2J\x1b]0;pwned\x1b[31m");
  EXPECT_EQ(chatColour, 12);
  EXPECT_FALSE(cleared) << "the credits above the chat still stand";
  EXPECT_EQ(sim.files.count("DPERR.LOG"), 0u);
  EXPECT_EQ(sim.files["KVL.SCO"], kScores);
  EXPECT_NE(sim.Received().find("Sysop CHAT Deactivated."), std::string::npos);
}

}  // namespace
}  // namespace kvl::test
