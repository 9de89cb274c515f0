#include <gtest/gtest.h>

#include <string>

#include "scores/scores.h"

namespace kvl {
namespace {

std::string Dump(const ScoreTable& t) {
  std::string s = "[" + t.LastMonthName + "|" + std::to_string(t.LastMonthScore) + "]";
  for (const PlayerRecord& r : t.records)
    s += " (" + r.PlayerName + "|" + std::to_string(r.Score) + "|" + r.LastPlayed + ")";
  return s;
}

TEST(ScoreFileTest, FieldsAreReadInSequenceWhateverTheLineBreaks) {
  const std::string expected =
      "[Ann|9000.000000] (Bob|-3000.000000|04-01-1992) (Cy Lo|0.500000|04-02-1992)";
  const char* texts[] = {
      "\"Ann\",9000\r\n\"Bob\",-3000,\"04-01-1992\"\r\n\"Cy Lo\",0.5,\"04-02-1992\"\r\n",
      // one record broken over lines, another run onto the header's line
      "\"Ann\",9000,\"Bob\"\r\n-3000\r\n\"04-01-1992\"\r\n\"Cy Lo\",.5,\"04-02-1992\"",
      // bare LF and bare CR line ends, blanks before fields, blank lines and Ctrl-Z at the end
      "\"Ann\", 9000\n  \"Bob\",  -3000 ,\"04-01-1992\"\r\"Cy Lo\",5e-1,\"04-02-1992\"\r\n\r\n\r\n",
      "\"Ann\",9.0E3\r\n\"Bob\",-3000,\"04-01-1992\"\r\n\"Cy Lo\",0.5,\"04-02-1992\"\r\n  \r\n\x1a",
      // unquoted texts are texts too
      "Ann,9000\r\nBob,-3000,04-01-1992\r\n\"Cy Lo\",0.5,\"04-02-1992\"\r\n",
      // a leading plus, and numbers a hand editor put in quotes
      "\"Ann\",+9000\r\n\"Bob\",\"-3000\",\"04-01-1992\"\r\n\"Cy Lo\", \"+.5\",\"04-02-1992\"\r\n",
  };
  for (const char* text : texts) {
    ScoreTable t;
    ASSERT_EQ(ReadScoreText(text, t), 0) << text;
    EXPECT_EQ(Dump(t), expected) << text;
  }
}

TEST(ScoreFileTest, CutShortOrGarbledTextIsRefusedWithItsCode) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"", 62},
      {"\r\n\r\n", 62},
      {"\"\"", 62},
      {"\"\",", 62},
      {"\"Ann", 62},
      {"\"\",0\r\n\"Bob\"", 62},
      {"\"\",0\r\n\"Bob\",5000", 62},
      {"\"\",0\r\n\"Bob\",5000,\"04-0", 62},
      {"\"\",inf", 13},
      {"\"\",nan", 13},
      {"\"\",INFINITY", 13},
      {"\"\",0x10", 13},
      {"\"\",1e999", 13},
      {"\"\",-1e999", 13},
      {"\"\",\"5000x\"", 13},
      {"\"\",\"\"", 13},
      {"\"\",5000x", 13},
      {"\"\",50 00", 13},
      {"\"\",--5", 13},
      {"\"\",++5", 13},
      {"\"\",+-5", 13},
      {"\"\",-+5", 13},
      {"\"\",+", 13},
      {"\"\",-", 13},
      {"\"\",.", 13},
      {"\"\",1e", 13},
      {"\"\",1.2.3", 13},
      {"\"\",,", 13},
      {"\"A\"x,0", 13},
      {"\"\",5\x1a"
       "0",
       13},
      {"\"\",0\r\n\"Bob\",50\x1a", 62},
      {"\"\",0\r\n\"Bob\",five,\"04-01-1992\"", 13},
  };
  for (const Case& c : cases) {
    ScoreTable t;
    t.LastMonthName = "untouched";
    EXPECT_EQ(ReadScoreText(c.text, t), c.code) << c.text;
    EXPECT_EQ(t.LastMonthName, "untouched") << c.text;
  }
}

TEST(ScoreFileTest, WritesTheFileFormatAndReadsItBack) {
  ScoreTable t;
  t.LastMonthName = "Ann";
  t.LastMonthScore = 1761000;
  t.records = {{"Bob", -3000, "04-01-1992"}, {"Joe \"Ace\"", 0.5, "04-02-1992"}, {"", 0, ""}};
  EXPECT_EQ(ScoreFileText(t),
            "\"Ann\",1761000\r\n"
            "\"Bob\",-3000,\"04-01-1992\"\r\n"
            "\"Joe 'Ace'\",0.5,\"04-02-1992\"\r\n"
            "\"\",0,\"\"\r\n");

  ScoreTable empty;
  EXPECT_EQ(ScoreFileText(empty), "\"\",0\r\n");

  // A big table, beyond the 150 the format was made for, survives whole.
  ScoreTable big;
  for (int i = 0; i < 400; ++i)
    big.records.push_back({"Player " + std::to_string(i), 1e15 - i * 0.25, "04-02-1992"});
  ScoreTable back;
  ASSERT_EQ(ReadScoreText(ScoreFileText(big), back), 0);
  ASSERT_EQ(back.RecordCount(), 400);
  for (int i = 0; i < 400; ++i) {
    EXPECT_EQ(back.records[i].PlayerName, big.records[i].PlayerName);
    EXPECT_EQ(back.records[i].Score, big.records[i].Score);
  }
}

TEST(ScoreFileTest, SortIsByFallingScoreAndKeepsEqualScoresInFileOrder) {
  ScoreTable t;
  t.records = {{"A", 5000, "1"}, {"B", 9000, "2"}, {"C", 5000, "3"},
               {"D", -1, "4"},   {"E", 5000, "5"}, {"F", 9000, "6"}};
  t.CurrentPlayer = 5;  // E, the caller, newly added behind older equal scores
  SortScores(t);
  std::string order;
  for (const PlayerRecord& r : t.records) order += r.PlayerName;
  EXPECT_EQ(order, "BFACED");
  EXPECT_EQ(t.CurrentPlayer, 5);
  EXPECT_EQ(t.records[t.CurrentPlayer - 1].PlayerName, "E");
}

// Past 16 records an unstable sort reorders equal balances: a long run of them stays
// in file order, the caller's record followed.
TEST(ScoreFileTest, ManyEqualScoresKeepTheirOrder) {
  ScoreTable t;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    std::string name = "P" + std::to_string(i);
    t.records.push_back({name, i % 3 == 0 ? 9000.0 : 5000.0, "04-02-1992"});
  }
  for (int pass : {0, 1})
    for (int i = 0; i < 40; ++i)
      if ((i % 3 == 0) == (pass == 0)) want += "P" + std::to_string(i) + " ";
  t.CurrentPlayer = 38;  // P37, far down the run of 5000s
  SortScores(t);
  std::string order;
  for (const PlayerRecord& r : t.records) order += r.PlayerName + " ";
  EXPECT_EQ(order, want);
  EXPECT_EQ(t.records[t.CurrentPlayer - 1].PlayerName, "P37");
}

TEST(ScoreFileTest, CallersRecordIsFoundByItsStoredName) {
  ScoreTable t;
  t.records = {{"Bob's", 1, ""}, {"bob's", 2, ""}, {"Ann", 3, ""}, {"Bob's", 4, ""}};
  EXPECT_EQ(FindRecord(t, "Bob\"s"), 4);  // folded as stored; the last of equal names
  EXPECT_EQ(FindRecord(t, "bob's"), 2);   // letter case counts
  EXPECT_EQ(FindRecord(t, "Ann\x1b"), 0);
  EXPECT_EQ(FindRecord(t, "Nobody"), 0);
  EXPECT_TRUE(SameStoredName("Ann ", "Ann\x07"));
  EXPECT_FALSE(SameStoredName("ANN", "Ann"));
}

TEST(ScoreFileTest, MonthAndStoredName) {
  EXPECT_EQ(MonthOf("04-10-1991"), "04");
  EXPECT_EQ(MonthOf(""), "");
  EXPECT_EQ(StoredName("Joe \"Ace\" Smith"), "Joe 'Ace' Smith");
  EXPECT_EQ(StoredName("SysOp"), "SysOp");
  // Control bytes become blanks; CP437 letters stay.
  EXPECT_EQ(StoredName(std::string("J\x1b]2;t\x07\x1b[6n\x1a\x00\x7f\x8e\xff", 16)),
            std::string("J ]2;t  [6n   \x8e\xff"));
}

TEST(ScoreFileTest, NamesAnOlderDoorStoredWithControlBytesReadWithBlanks) {
  ScoreTable t;
  ASSERT_EQ(
      ReadScoreText("\"Top\x1b[2J\",5\r\n\"A\x1b]52;c;eA==\x07\x8e\",9,\"01-02-1992\"\r\n", t), 0);
  EXPECT_EQ(t.LastMonthName, "Top [2J");
  ASSERT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.records[0].PlayerName, "A ]52;c;eA== \x8e");
  EXPECT_EQ(t.records[0].LastPlayed, "01-02-1992");
  EXPECT_EQ(ScoreFileText(t), "\"Top [2J\",5\r\n\"A ]52;c;eA== \x8e\",9,\"01-02-1992\"\r\n");
}

}  // namespace
}  // namespace kvl
