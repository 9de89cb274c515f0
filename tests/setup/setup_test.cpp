// The set-up program driven on the simulated machine as a sysop would drive it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "setup/answer.h"
#include "setup/console.h"
#include "setup/dialog.h"
#include "tests/support/sim_platform.h"

namespace kvl::setup {
namespace {

using test::SimPlatform;

// Each answer followed by Enter.
std::string Lines(const std::vector<std::string>& answers) {
  std::string keys;
  for (const std::string& a : answers) keys += a + "\r";
  return keys;
}

const std::vector<std::string> kInfo = {"my bbs", "Ann",           "Lee",   "c:\\wildcat",
                                        "n",      "c:\\bbs\\bull", "bull12"};
const std::vector<std::string> kBatch = {"y", "5", "c", "wildcat\\doors\\kvl", "c", "wildcat"};

// Title key and choice; the information confirmed; the key after KVL.CFG is written.
std::string ToBatch(const std::string& choice, const std::vector<std::string>& info = kInfo) {
  return " " + Lines({choice}) + Lines(info) + "y\r ";
}
// Then the batch answers confirmed and the keys of the last three screens.
std::string WholeRun(const std::string& choice, const std::vector<std::string>& batch = kBatch) {
  return ToBatch(choice) + Lines(batch) + "y\r   ";
}

// Texts at their columns of one row, blanks between, trailing blanks dropped.
using Parts = std::vector<std::pair<int, std::string>>;
std::string Placed(const Parts& parts) {
  std::string row(TextScreen::kCols, ' ');
  for (const auto& [col, text] : parts) row.replace(col - 1, text.size(), text);
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

class SetupTest : public ::testing::Test {
 protected:
  // A fresh machine runs the program on `keys` (and `more` script); true when
  // the program ended, false when every key was used and it waited for more.
  bool Run(const std::string& keys, const std::function<void(SimPlatform&)>& more = {}) {
    sim = std::make_unique<SimPlatform>();
    sim->waitLimit = 50;
    sim->Type(keys);
    if (more) more(*sim);
    bool ended = false;
    try {
      EXPECT_EQ(RunSetup(*sim), 0);
      ended = true;
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(sim->ScriptDone()) << "keys left over";
    return ended;
  }
  std::string Text(int row, int col, std::size_t n) {
    return sim->Screen().RowText(row).substr(col - 1, n);
  }
  std::string Trimmed(int row) {
    std::string r = sim->Screen().RowText(row);
    return r.substr(0, r.find_last_not_of(' ') + 1);
  }
  // Every row of the screen: those given as placed texts, the others blank.
  void ExpectScreen(const std::map<int, Parts>& rows) {
    for (int r = 1; r <= TextScreen::kRows; ++r) {
      auto it = rows.find(r);
      EXPECT_EQ(Trimmed(r), it == rows.end() ? "" : Placed(it->second)) << "row " << r;
    }
  }
  int Fg(int row, int col) { return sim->Screen().At(row, col).fg; }
  int Bells() { return sim->Screen().TakeBells(); }
  bool CursorAt(int row, int col) {
    return sim->Screen().Row() == row && sim->Screen().Col() == col;
  }
  std::string File(const std::string& name) {
    auto it = sim->files.find(name);
    return it == sim->files.end() ? "(missing)" : it->second;
  }

  std::unique_ptr<SimPlatform> sim;
};

TEST(ParseAnswer, TakesOneField) {
  struct Case {
    const char* typed;
    std::optional<std::string> answer;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  my bbs  ", "my bbs"},
      {"\"  quoted, kept  \"", "  quoted, kept  "},
      {"  \"x\"  ", "x"},
      {"\"\"", ""},
      {"\"open quote", "open quote"},
      {"in\"side", "in\"side"},
      {"Smith, John", std::nullopt},
      {",", std::nullopt},
      {"\"a\"b", std::nullopt},
      {"\"a\",b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAnswer(c.typed), c.answer) << c.typed;
}

TEST_F(SetupTest, TitleScreenCentresItsLinesAndWaitsForAKey) {
  ASSERT_FALSE(Run(""));
  EXPECT_EQ(Trimmed(11), std::string(22, ' ') + "Set-up Program for Korvalo door game.");
  EXPECT_EQ(Trimmed(13),
            std::string(14, ' ') + "Used to create KVL.CFG and DOORxx or LIVExx.BAT files");
  EXPECT_EQ(Trimmed(22), "Press any key to continue...");
  EXPECT_EQ(Fg(11, 23), 9);
  EXPECT_EQ(Fg(13, 15), 15);
  for (auto [col, color] : {std::pair{1, 15}, {7, 10}, {15, 15}, {26, 9}})
    EXPECT_EQ(Fg(22, col), color) << col;
}

TEST_F(SetupTest, ConfigurationScreen) {
  ASSERT_FALSE(Run(" "));
  auto b = [](std::initializer_list<std::pair<int, int>> runs) {
    std::string s;
    for (auto [count, byte] : runs) s += std::string(count, static_cast<char>(byte));
    return s;
  };
  const std::string choice = b({{1, 186}, {3, ' '}, {1, 179}, {30, ' '}, {1, 186}});
  const std::string divider = b({{1, 199}, {3, 196}, {1, 197}, {30, 196}, {1, 182}});
  const std::string box[] = {b({{1, 201}, {34, 205}, {1, 187}}),
                             b({{1, 186}, {34, ' '}, {1, 186}}),
                             b({{1, 204}, {3, 205}, {1, 209}, {30, 205}, {1, 185}}),
                             choice,
                             divider,
                             choice,
                             divider,
                             choice,
                             b({{1, 200}, {3, 205}, {1, 207}, {30, 205}, {1, 188}})};
  // The box with its texts written over it, as the rows read.
  std::string rows[9];
  for (int i = 0; i < 9; ++i) rows[i] = box[i];
  rows[1].replace(10, 17, "BBS CONFIGURATION");
  const char* names[] = {"Wildcat Version 1.xx or 2.xx", "Wildcat Version 3.xx",
                         "Other BBS Than Wildcat"};
  for (int i = 0; i < 3; ++i) {
    rows[3 + 2 * i].replace(2, 1, std::to_string(i + 1));
    rows[3 + 2 * i].replace(6, strlen(names[i]), names[i]);
  }
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Text(8 + i, 22, 36), rows[i]) << "row " << 8 + i;
  EXPECT_EQ(Fg(8, 22), 1);
  EXPECT_EQ(Fg(16, 57), 1);
  EXPECT_EQ(Fg(9, 32), 10);
  EXPECT_EQ(Fg(13, 24), 12);
  EXPECT_EQ(Fg(13, 28), 11);
  EXPECT_EQ(Trimmed(18), std::string(29, ' ') + "Enter Your Choice:");
  EXPECT_TRUE(CursorAt(18, 49));
}

TEST_F(SetupTest, InvalidChoiceBeepsAndDrawsTheScreenAgain) {
  for (const char* choice : {"4", "0", "", "1 2", "01"}) {
    SCOPED_TRACE(choice);
    ASSERT_FALSE(Run(" " + Lines({choice})));
    EXPECT_EQ(Bells(), 1);
    EXPECT_EQ(Trimmed(18).find_first_not_of(' '), 29u);
    EXPECT_EQ(Trimmed(18).substr(29), "Enter Your Choice:");
    EXPECT_EQ(Text(9, 32, 17), "BBS CONFIGURATION");
    EXPECT_TRUE(CursorAt(18, 49));
  }
}

// Same file form for all three; only line 1, the drop file and line 7 of the
// batch file differ. Lines 5, 7 and 8 in capitals, the BBS name as typed.
TEST_F(SetupTest, EachBbsTypeWritesItsConfigAndBatchFile) {
  const std::string head = "my bbs\r\nAnn\r\nLee\r\nC:\\WILDCAT\\";
  const std::string tail =
      "\r\nNO\r\nC:\\BBS\\BULL\\BULL12.SCR\r\nC:\\BBS\\BULL\\BULL12.BBS\r\n\r\n";
  const std::string batch =
      "ECHO OFF\r\nC:\r\nCD\\WILDCAT\\DOORS\\KVL\r\nKVL KVL.CFG\r\nC:\r\nCD\\WILDCAT\r\n";
  struct Case {
    const char* choice;
    const char* command;  // typed for "Other" only
    const char* dropLabel;
    const char* example;
    std::string config;
    std::string batch;
  } cases[] = {
      {"1", nullptr, "PATH TO CALLINFO.BBS", "(Ex: D:\\WILDCAT)",
       "1\r\n" + head + "CALLINFO.BBS" + tail, batch + "CAT\r\n"},
      {"2", nullptr, "PATH TO DOOR.SYS", "(Ex: D:\\WILDCAT)", "2\r\n" + head + "DOOR.SYS" + tail,
       batch + "\r\n"},
      {"3", "cat /n", "PATH TO DOOR.SYS", "(Ex: D:\\PCBOARD)", "2\r\n" + head + "DOOR.SYS" + tail,
       batch + "CAT /N\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    ASSERT_FALSE(Run(" " + Lines({c.choice}) + "b\rf\rl\r"));  // at the drop-file question
    EXPECT_EQ(Trimmed(12), Placed({{5, c.dropLabel}}));
    EXPECT_EQ(Trimmed(13), Placed({{5, c.example}, {22, "===>"}}));

    std::vector<std::string> answers = kBatch;
    if (c.command) answers.push_back(c.command);
    ASSERT_TRUE(Run(WholeRun(c.choice, answers)));
    EXPECT_EQ(sim->files.size(), 2u);
    EXPECT_EQ(File("KVL.CFG"), c.config);
    EXPECT_EQ(File("DOOR5.BAT"), c.batch);
  }
}

TEST_F(SetupTest, LockedDteTakesYAndNInEitherCase) {
  struct Case {
    std::vector<std::string> answers;  // at LOCKED DTE, and the rate after a yes
    const char* shown;
    int bells;
  } cases[] = {
      {{"y", "19200"}, "19200", 0},
      {{"Y", "38400"}, "38400", 0},
      {{"n"}, "NO", 0},
      {{"N"}, "NO", 0},
      {{"yes", "n"}, "NO", 1},
      {{"x", "", "Y", "9600"}, "9600", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers[0]);
    std::vector<std::string> info = {"b", "f", "l", "d"};
    info.insert(info.end(), c.answers.begin(), c.answers.end());
    info.insert(info.end(), {"bd", "bn"});
    ASSERT_FALSE(Run(" 1\r" + Lines(info)));  // left at the confirmation
    EXPECT_EQ(Bells(), c.bells);
    EXPECT_EQ(Trimmed(14), Placed({{5, "LOCKED DTE"}, {16, "===>"}, {21, c.shown}}));
  }
}

TEST_F(SetupTest, LockedDteAskedAgainInPlaceAfterAWrongAnswer) {
  ASSERT_FALSE(Run(" 1\rb\rf\rl\rd\rmaybe\r"));
  EXPECT_EQ(Trimmed(15), Placed({{5, "LOCKED DTE (Y/N)"}, {22, "===>"}}));
  EXPECT_TRUE(CursorAt(15, 27));
  EXPECT_EQ(Bells(), 1);
}

TEST_F(SetupTest, InformationQuestionsStandWhereTheyAreAsked) {
  ASSERT_FALSE(Run(" 1\rMy BBS\rAnn\rLee\rd:\\wc\ry\r19200\rd:\\bul\r"));
  ExpectScreen({
      {2, {{36, "BBS INFO"}}},
      {3, {{36, std::string(8, '\xcd')}}},
      {6, {{5, "BBS NAME"}, {14, "===>"}, {19, "My BBS"}}},
      {8, {{5, "SYSOP'S FIRST NAME"}, {24, "===>"}, {29, "Ann"}}},
      {10, {{5, "SYSOP'S LAST NAME"}, {23, "===>"}, {28, "Lee"}}},
      {12, {{5, "PATH TO CALLINFO.BBS"}}},
      {13, {{5, "(Ex: D:\\WILDCAT)"}, {22, "===>"}, {27, "d:\\wc"}}},
      {15, {{5, "LOCKED DTE (Y/N)"}, {22, "===>"}, {27, "y"}}},
      {17, {{5, "PATH TO BULLETINS"}}},  // over the blanked rate question
      {18, {{5, "(Ex: D:\\BULLETIN)"}, {22, "===>"}, {27, "d:\\bul"}}},
      {20, {{5, "NAME OF BULLETIN"}}},
      {21, {{5, "(Ex: BULL12)"}, {18, "===>"}}},
  });
  EXPECT_TRUE(CursorAt(21, 23));
  for (auto [col, color] : {std::pair{5, 10}, {14, 15}, {19, 9}}) EXPECT_EQ(Fg(6, col), color);
  EXPECT_EQ(Fg(2, 36), 9);
  EXPECT_EQ(Fg(3, 36), 15);
  EXPECT_EQ(Fg(13, 5), 10);
}

TEST_F(SetupTest, BaudRateQuestionBeforeItIsBlanked) {
  ASSERT_FALSE(Run(" 1\rb\rf\rl\rd\ry\r"));
  EXPECT_EQ(Trimmed(17), Placed({{5, "BAUD RATE TO LOCK AT"}, {26, "===>"}}));
  EXPECT_TRUE(CursorAt(17, 31));
}

TEST_F(SetupTest, SummaryShowsTheLinesAsTheyWillBeWritten) {
  for (const char* choice : {"1", "3"}) {
    SCOPED_TRACE(choice);
    ASSERT_FALSE(
        Run(" " + Lines({choice}) + "My BBS\rAnn\rLee\rd:\\pcb\ry\r19200\rd:\\bul\rbull12\r"));
    ExpectScreen({
        {2, {{36, "BBS INFO"}}},
        {3, {{36, std::string(8, '\xcd')}}},
        {6, {{5, "BBS NAME"}, {14, "===>"}, {19, "My BBS"}}},
        {8, {{5, "SYSOP'S FIRST NAME"}, {24, "===>"}, {29, "Ann"}}},
        {10, {{5, "SYSOP'S LAST NAME"}, {23, "===>"}, {28, "Lee"}}},
        {12, choice[0] == '1'
                 ? Parts{{5, "PATH TO CALLINFO.BBS"}, {26, "===>"}, {31, "D:\\PCB\\CALLINFO.BBS"}}
                 : Parts{{5, "PATH TO DOOR.SYS"}, {22, "===>"}, {27, "D:\\PCB\\DOOR.SYS"}}},
        {14, {{5, "LOCKED DTE"}, {16, "===>"}, {21, "19200"}}},
        {16, {{5, "PATH TO BULLETINS"}, {23, "===>"}, {28, "D:\\BUL"}}},
        {18, {{5, "NAME OF BULLETINS"}, {23, "===>"}, {28, "BULL12"}}},
        {20, {{5, "ARE THESE CORRECT (Y/N)?"}}},
    });
    for (auto [col, color] : {std::pair{5, 10}, {23, 15}, {28, 9}}) EXPECT_EQ(Fg(16, col), color);
    EXPECT_EQ(Fg(20, 5), 15);
    EXPECT_TRUE(CursorAt(20, 30));
  }
}

TEST_F(SetupTest, ConfirmationTakesYAndNThroughCapitals) {
  struct Case {
    std::vector<std::string> answers;
    int bells;
  } cases[] = {{{"y"}, 0}, {{"Y"}, 0}, {{"yes", "y"}, 1}, {{"", "ja", " Y "}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers[0]);
    ASSERT_FALSE(Run(" 1\r" + Lines(kInfo) + Lines(c.answers)));  // at the key after writing
    EXPECT_EQ(Bells(), c.bells);
    EXPECT_EQ(sim->files.count("KVL.CFG"), 1u);
  }
}

TEST_F(SetupTest, WrongConfirmationBlanksTheQuestionAndAsksAgain) {
  ASSERT_FALSE(Run(" 1\r" + Lines(kInfo) + "yes\r"));
  EXPECT_EQ(Trimmed(20), "    ARE THESE CORRECT (Y/N)?");
  EXPECT_TRUE(CursorAt(20, 30));
  EXPECT_EQ(sim->files.size(), 0u);
}

TEST_F(SetupTest, NoAtConfirmationAsksEverythingAgainWithTheSameType) {
  const std::string second = Lines({"Second", "Bo", "Ek", "e:\\pcb", "y", "2400", "e:\\b", "b2"});
  ASSERT_FALSE(Run(" 3\r" + Lines(kInfo) + "n\r"));
  EXPECT_EQ(Trimmed(6), Placed({{5, "BBS NAME"}, {14, "===>"}}));
  EXPECT_EQ(Trimmed(8), "");
  EXPECT_TRUE(CursorAt(6, 19));
  ASSERT_FALSE(Run(" 3\r" + Lines(kInfo) + "n\rb\rf\rl\r"));
  EXPECT_EQ(Trimmed(12), Placed({{5, "PATH TO DOOR.SYS"}}));
  EXPECT_EQ(Trimmed(13), Placed({{5, "(Ex: D:\\PCBOARD)"}, {22, "===>"}}));
  EXPECT_EQ(sim->files.size(), 0u);

  ASSERT_TRUE(Run(" 3\r" + Lines(kInfo) + "n\r" + second + "y\r " + Lines(kBatch) + "cmd\ry\r   "));
  EXPECT_EQ(File("KVL.CFG"),
            "2\r\nSecond\r\nBo\r\nEk\r\nE:\\PCB\\DOOR.SYS\r\n2400\r\nE:\\B\\B2.SCR\r\n"
            "E:\\B\\B2.BBS\r\n\r\n");
  EXPECT_TRUE(File("DOOR5.BAT").ends_with("\r\nCMD\r\n"));  // still "Other": the command asked
}

TEST_F(SetupTest, AnswersAreJoinedWithoutTrimmingOrAdding) {
  ASSERT_FALSE(Run(ToBatch("1", {"  b b  ", "\" f \"", "", "c:\\wc\\", "y", "", "c:\\b\\", "x"})));
  EXPECT_EQ(File("KVL.CFG"),
            "1\r\nb b\r\n f \r\n\r\nC:\\WC\\\\CALLINFO.BBS\r\n\r\nC:\\B\\\\X.SCR\r\n"
            "C:\\B\\\\X.BBS\r\n\r\n");
}

TEST_F(SetupTest, CreatingScreenWaitsForAKeyBeforeTheBatchQuestions) {
  ASSERT_FALSE(Run(" 1\r" + Lines(kInfo) + "y\r"));
  EXPECT_EQ(Text(10, 32, 16), "CREATING KVL.CFG");
  EXPECT_EQ(Fg(10, 32), 15);
  EXPECT_EQ(Fg(10, 41), 9);
  EXPECT_EQ(Text(12, 32, 17), "One moment please");
  EXPECT_EQ(Fg(12, 32), 10);
  EXPECT_EQ(Trimmed(22), "Press any key to continue...");

  ASSERT_FALSE(Run(ToBatch("1")));
  EXPECT_EQ(Trimmed(6), Placed({{5, "DOES YOUR SYSTEM USE DOORxx.BAT (Y/N)"}, {43, "===>"}}));
  EXPECT_TRUE(CursorAt(6, 48));
}

TEST_F(SetupTest, AnswerReaderEchoesErasesAndIgnoresExtendedKeys) {
  ASSERT_FALSE(Run(" 1\r\b", [](SimPlatform& s) {
    s.Type("ab");
    s.Press(Key::Scan(scan::kLeft));
    s.Press(Key::Scan(scan::kDel));
    s.Type("x\b\bc");
  }));
  // The marker survives the backspace typed before anything else.
  EXPECT_EQ(Trimmed(6), Placed({{5, "BBS NAME"}, {14, "===>"}, {19, "ac"}}));
  EXPECT_TRUE(CursorAt(6, 21));
  EXPECT_EQ(Fg(6, 19), 9);
  EXPECT_EQ(Bells(), 0);
}

// Longer than the rest of its row: the answer scrolls within the row, its end in
// view, and is kept whole up to 255 characters; past them the keys beep and row 24
// says why, so no answer is ever cut without a word.
TEST_F(SetupTest, LongAnswersScrollWithinTheirRowAndAreKeptWhole) {
  std::string name;
  for (int i = 0; name.size() < 70; ++i) name += static_cast<char>('a' + i % 26);
  ASSERT_FALSE(Run(" 1\r" + name));  // 62 columns left on the row
  EXPECT_EQ(Trimmed(6), Placed({{5, "BBS NAME"}, {14, "===>"}, {19, name.substr(70 - 61)}}));
  EXPECT_TRUE(CursorAt(6, 80));
  EXPECT_EQ(Trimmed(7), "");
  EXPECT_EQ(Bells(), 0);
  ASSERT_FALSE(Run(" 1\r" + name + std::string(10, '\b')));
  EXPECT_EQ(Trimmed(6), Placed({{5, "BBS NAME"}, {14, "===>"}, {19, name.substr(0, 60)}}));
  EXPECT_TRUE(CursorAt(6, 79));

  const std::string path = "/srv/bbs/" + std::string(100, 'p');
  ASSERT_FALSE(Run(ToBatch("2", {name, "f", "l", path, "n", path, "x"})));
  EXPECT_TRUE(File("KVL.CFG").starts_with("2\r\n" + name + "\r\nf\r\nl\r\n" + UpperCase(path) +
                                          "\\DOOR.SYS\r\nNO\r\n" + UpperCase(path) + "\\X.SCR"))
      << File("KVL.CFG");

  // The summary shows what fits and marks the rest as left out, over no other row.
  ASSERT_FALSE(Run(" 2\r" + Lines({name, "f", "l", "d", "n", "b", "x"})));
  EXPECT_EQ(Trimmed(6), Placed({{5, "BBS NAME"}, {14, "===>"}, {19, name.substr(0, 59) + "..."}}));
  EXPECT_EQ(Trimmed(7), "");

  ASSERT_FALSE(Run(" 1\r" + std::string(300, 'z')));
  EXPECT_EQ(Bells(), 45);
  EXPECT_EQ(Trimmed(24), "An answer holds at most 255 characters");
  ASSERT_FALSE(Run(" 1\r" + std::string(300, 'z') + "\b\r"));
  EXPECT_EQ(Trimmed(24), "");
  EXPECT_TRUE(CursorAt(8, 29)) << "the next question";
}

TEST_F(SetupTest, CommaOutsideQuotesIsRedoneFromStart) {
  ASSERT_FALSE(Run(" 1\rSmith, John\r"));
  EXPECT_EQ(Trimmed(24), "Redo from start");
  EXPECT_EQ(Fg(24, 1), 12);
  EXPECT_EQ(Trimmed(6), Placed({{5, "BBS NAME"}, {14, "===>"}}));
  EXPECT_TRUE(CursorAt(6, 19));

  ASSERT_FALSE(Run(" 1\rSmith, John\r\"Smith, John\"\r"));
  EXPECT_EQ(Trimmed(24), "");
  EXPECT_EQ(Trimmed(6), Placed({{5, "BBS NAME"}, {14, "===>"}, {19, "\"Smith, John\""}}));

  ASSERT_FALSE(Run(
      ToBatch("1", {"Smith, John", "\"Smith, John\"", "a,b", "\"a,b\"", "l", "d", "n", "b", "x"})));
  EXPECT_TRUE(File("KVL.CFG").starts_with("1\r\nSmith, John\r\na,b\r\nl\r\n"));
}

TEST_F(SetupTest, BatchFileNameFromPrefixAndNumber) {
  struct Case {
    const char* doorAnswer;
    const char* number;
    const char* name;
  } cases[] = {{"n", "12", "LIVE12.BAT"}, {"y", "3", "DOOR3.BAT"}, {"Y", "", "DOOR.BAT"},
               {"N", "7", "LIVE7.BAT"},   {"Ev", "1", "Ev1.BAT"},  {"", "2", "2.BAT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(Run(ToBatch("2") + Lines({c.doorAnswer, c.number, "c", "d", "c", "w"})));
    EXPECT_EQ(Trimmed(2), std::string(26, ' ') + "INFORMATION FOR " + c.name);
    ASSERT_FALSE(Run(ToBatch("2") + Lines({c.doorAnswer, c.number, "c", "d", "c", "w"}) + "y\r"));
    EXPECT_EQ(sim->files.size(), 2u);
    EXPECT_EQ(sim->files.count(c.name), 1u);
    EXPECT_EQ(Text(10, 31, 9 + strlen(c.name)), std::string("CREATING ") + c.name);
    EXPECT_EQ(Fg(10, 31), 15);
    EXPECT_EQ(Fg(10, 40), 9);
  }
}

TEST_F(SetupTest, BatchLinesKeepDrivesAndDirectoriesAsTyped) {
  struct Case {
    std::vector<std::string> answers;  // door drive, door directory, BBS drive, BBS directory
    const char* lines;                 // 2 to 6
    const char* doorPath;              // as the summary shows it
  } cases[] = {
      {{"c:", "\\wildcat\\kvl", "d", ""},
       "C::\r\nCD\\\\WILDCAT\\KVL\r\nKVL KVL.CFG\r\nD:\r\nCD\\\r\n",
       "C::\\\\WILDCAT\\KVL"},
      {{"", "", " e ", "\"my bbs\""}, ":\r\nCD\\\r\nKVL KVL.CFG\r\nE:\r\nCD\\MY BBS\r\n", ":\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<std::string> batch = {"y", "1"};
    batch.insert(batch.end(), c.answers.begin(), c.answers.end());
    ASSERT_FALSE(Run(ToBatch("1") + Lines(batch)));
    EXPECT_EQ(Trimmed(6), Placed({{5, "PATH TO KVL.EXE"}, {26, "===>"}, {31, c.doorPath}}));
    ASSERT_FALSE(Run(ToBatch("1") + Lines(batch) + "y\r"));
    EXPECT_EQ(File("DOOR1.BAT"), std::string("ECHO OFF\r\n") + c.lines + "CAT\r\n");
  }
}

TEST_F(SetupTest, BatchSummaryShowsNameAndValues) {
  ASSERT_FALSE(Run(ToBatch("2") + Lines(kBatch)));
  ExpectScreen({
      {2, {{27, "INFORMATION FOR DOOR5.BAT"}}},
      {3, {{27, std::string(26, '\xcd')}}},
      {6, {{5, "PATH TO KVL.EXE"}, {26, "===>"}, {31, "C:\\WILDCAT\\DOORS\\KVL"}}},
      {8, {{5, "PATH TO THE BBS PROGRAM"}, {29, "===>"}, {34, "C:\\WILDCAT"}}},
      {10, {{5, "COMMAND TO CALL THE BBS PROGRAM"}, {37, "===>"}}},  // Wildcat 3.xx: empty
      {12, {{5, "ARE THESE CORRECT (Y/N)?"}}},
  });
  EXPECT_TRUE(CursorAt(12, 30));
  EXPECT_EQ(Fg(2, 27), 9);
  EXPECT_EQ(Fg(3, 27), 15);
  for (auto [col, color] : {std::pair{5, 10}, {29, 15}, {34, 9}}) EXPECT_EQ(Fg(8, col), color);

  ASSERT_FALSE(Run(ToBatch("3") + Lines(kBatch) + "cat\r"));
  EXPECT_EQ(Trimmed(10),
            Placed({{5, "COMMAND TO CALL THE BBS PROGRAM"}, {37, "===>"}, {42, "CAT"}}));
}

TEST_F(SetupTest, NoAtBatchConfirmationAsksTheDoorLiveQuestionAgain) {
  ASSERT_FALSE(Run(ToBatch("1") + Lines(kBatch) + "maybe\rn\r"));
  EXPECT_EQ(Bells(), 1);
  EXPECT_EQ(Trimmed(6), Placed({{5, "DOES YOUR SYSTEM USE DOORxx.BAT (Y/N)"}, {43, "===>"}}));
  EXPECT_TRUE(CursorAt(6, 48));

  ASSERT_TRUE(Run(ToBatch("1") + Lines(kBatch) + "n\r" + Lines({"n", "12", "d", "kvl", "d", "wc"}) +
                  "y\r   "));
  EXPECT_EQ(sim->files.size(), 2u);  // KVL.CFG as written before, and the one batch file
  EXPECT_EQ(File("LIVE12.BAT"),
            "ECHO OFF\r\nD:\r\nCD\\KVL\r\nKVL KVL.CFG\r\nD:\r\nCD\\WC\r\nCAT\r\n");
}

TEST_F(SetupTest, BatchQuestionsForOtherShowTheCommandExample) {
  ASSERT_FALSE(Run(ToBatch("3") + Lines(kBatch)));
  ExpectScreen({
      {6, {{5, "DOES YOUR SYSTEM USE DOORxx.BAT (Y/N)"}, {43, "===>"}, {48, "y"}}},
      {8, {{5, "WHAT NUMBER WILL THIS DOOR USE"}, {36, "===>"}, {41, "5"}}},
      {10, {{5, "ENTER THE DRIVE FOR KVL.EXE"}, {38, "===>"}, {43, "c"}}},
      {12, {{5, "ENTER THE PATH TO KVL.EXE"}}},
      {13, {{5, "(Ex: WILDCAT\\DOORS\\KVL)"}, {32, "===>"}, {37, "wildcat\\doors\\kvl"}}},
      {15, {{5, "ENTER THE DRIVE FOR THE BBS PROGRAM"}, {41, "===>"}, {46, "c"}}},
      {17, {{5, "ENTER PATH TO THE BBS PROGRAM"}}},
      {18, {{5, "(Ex: WILDCAT)"}, {19, "===>"}, {24, "wildcat"}}},
      {20, {{5, "ENTER THE COMMAND TO CALL BBS"}}},
      {21, {{5, "(EX: CAT for Wildcat)"}, {27, "===>"}}},
  });
  EXPECT_TRUE(CursorAt(21, 32));
  for (auto [col, color] : {std::pair{5, 10}, {36, 15}, {41, 9}}) EXPECT_EQ(Fg(8, col), color);
  EXPECT_EQ(Fg(21, 5), 10);

  ASSERT_FALSE(Run(ToBatch("1") + Lines(kBatch) + "y\r"));  // no command asked: the file is written
  EXPECT_EQ(sim->files.count("DOOR5.BAT"), 1u);
}

TEST_F(SetupTest, InstructionsThenClosingBannerThenEnd) {
  const std::string keys = WholeRun("2", {"n", "12", "c", "k", "c", "w"});
  ASSERT_FALSE(Run(keys.substr(0, keys.size() - 2)));
  const char* instructions[] = {
      "    Set up of KVL.CFG and LIVE12.BAT files is complete.  You must",
      "    now move the file LIVE12.BAT to the same directory as Wildcat and",
      "    move the file KVL.CFG into the same directory as KVL.EXE.",
      "",
      "    Please note that if you are using a BBS OTHER THAN Wildcat, you may have",
      "    to make some minor, cosmetic changes to LIVE12.BAT, in order for",
      "    it to work properly with your BBS.",
  };
  for (int r = 6; r <= 12; ++r) EXPECT_EQ(Trimmed(r), instructions[r - 6]) << "row " << r;
  EXPECT_EQ(Fg(8, 5), 10);
  EXPECT_EQ(Fg(10, 5), 15);
  EXPECT_EQ(Trimmed(22), "Press any key to continue...");

  ASSERT_FALSE(Run(keys.substr(0, keys.size() - 1)));
  const std::string B = "\xdb", lo = "\xdc", up = "\xdf";
  EXPECT_EQ(Trimmed(3), std::string(12, ' ') + "Thank you for choosing a Velmora door product!");
  EXPECT_EQ(Trimmed(5), std::string(32, ' ') + B + std::string(13, ' ') + B);
  EXPECT_EQ(Trimmed(9), std::string(35, ' ') + B + std::string(7, ' ') + B);
  EXPECT_EQ(Trimmed(10), std::string(36, ' ') + B + lo + lo + " " + lo + lo + B);
  EXPECT_EQ(Trimmed(13), std::string(38, ' ') + B + " " + B);
  EXPECT_EQ(Trimmed(14), std::string(36, ' ') + lo + up + "   " + up + lo);
  EXPECT_EQ(Trimmed(15), std::string(34, ' ') + lo + up + std::string(7, ' ') + up + lo);
  EXPECT_EQ(Trimmed(16), std::string(33, ' ') + std::string(13, '\xdf'));
  EXPECT_EQ(Fg(16, 34), 9);
  EXPECT_EQ(Trimmed(18), "    Once you've compared us to the competition...");
  EXPECT_EQ(Trimmed(19), "    The choice becomes VELMORA clear!  Velmora!");
  for (auto [col, color] : {std::pair{5, 15}, {24, 9}, {32, 15}}) EXPECT_EQ(Fg(19, col), color);
  EXPECT_EQ(Trimmed(22), "Press any key to continue...");
  EXPECT_EQ(sim->Screen().At(22, 1), (Cell{'P', 31, 1}));

  ASSERT_TRUE(Run(keys));
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(Trimmed(r), "") << "row " << r;
  EXPECT_EQ(sim->Screen().At(22, 1), (Cell{' ', 3, 0}));
}

TEST_F(SetupTest, FileThatCannotBeWrittenStopsTheProgram) {
  const std::string toConfig = " 1\r" + Lines(kInfo) + "y\r";
  const std::string toBatchFile = ToBatch("1") + Lines(kBatch) + "y\r";
  struct Case {
    const char* file;
    int code;
    const std::string& keys;  // up to the failed write
    const char* report;
    std::size_t filesLeft;
  } cases[] = {{"KVL.CFG", 70, toConfig, "Cannot write KVL.CFG: permission denied (70)", 0},
               {"DOOR5.BAT", 61, toBatchFile, "Cannot write DOOR5.BAT: disk full (61)", 1},
               {"DOOR5.BAT", 99, toBatchFile, "Cannot write DOOR5.BAT: failure (99)", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    auto failing = [&](SimPlatform& s) { s.writeFailure[c.file] = c.code; };
    ASSERT_FALSE(Run(c.keys, failing));
    EXPECT_EQ(Trimmed(14), std::string("    ") + c.report);
    EXPECT_EQ(Fg(14, 5), 12);
    EXPECT_EQ(Trimmed(22), "Press any key to continue...");
    ASSERT_TRUE(Run(c.keys + " ", failing));  // a key, and the program has ended
    EXPECT_EQ(sim->files.size(), c.filesLeft);
    if (c.filesLeft) {
      EXPECT_TRUE(File("KVL.CFG").starts_with("1\r\nmy bbs\r\n"));
    }
  }
}

TEST_F(SetupTest, CtrlCCtrlBackslashAndEscLeaveAtAnyQuestionWritingNothingMore) {
  struct Case {
    std::string before;  // the keys up to the question
    std::size_t filesLeft;
  } cases[] = {{"", 0},                             // the title screen's key
               {" ", 0},                            // the choice
               {" 1\rmy b", 0},                     // the BBS name, half typed
               {" 1\r" + Lines(kInfo), 0},          // the summary's question
               {ToBatch("1") + "y\r5", 1},          // a batch question: KVL.CFG stays
               {ToBatch("1") + Lines(kBatch), 1}};  // the batch summary
  for (const Case& c : cases)
    for (char quit : {'\x03', '\x1c', '\x1b'}) {
      SCOPED_TRACE(testing::Message() << c.before << " then " << int(quit));
      sim = std::make_unique<SimPlatform>();
      sim->waitLimit = 50;
      sim->Type(c.before + quit);
      EXPECT_EQ(RunSetup(*sim), kQuitStatus);
      EXPECT_TRUE(sim->ScriptDone());
      EXPECT_EQ(sim->files.size(), c.filesLeft);
    }
  // Once the batch file is written, the keys of the screens left only move on.
  ASSERT_TRUE(Run(ToBatch("1") + Lines(kBatch) + "y\r\x1b\x03\x1c"));
  EXPECT_EQ(sim->files.size(), 2u);
}

TEST_F(SetupTest, HangupSignalEndsTheProgramQuietly) {
  ASSERT_TRUE(Run(" 1\rmy", [](SimPlatform& s) { s.HangupSignal(); }));
  EXPECT_EQ(sim->files.size(), 0u);
}

}  // namespace
}  // namespace kvl::setup
