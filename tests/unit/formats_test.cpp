// The score file's text, both bulletins and the money figures for a table of awkward
// values, against the bytes an earlier build wrote, so that a faster formatter can
// change nothing in a file. KVL_RECORD_STREAMS=1 writes the recordings instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "door/text.h"
#include "game/listings.h"
#include "game/scores.h"

namespace kvl {
namespace {

ScoreTable AwkwardTable() {
  ScoreTable t;
  t.LastMonthName = "Al \"Ace\" Smith";
  t.LastMonthScore = 1234567.5;
  const double scores[] = {0,    -0.0,   5000, -3000,   0.5,       -0.25,
                           1e15, -1e15,  1e16, 123.456, 999999999, 1000000,
                           1e-7, 2.5e22, 7,    -999.5,  1.0 / 3,   12345678901234.0,
                           100,  99.99};
  int i = 0;
  for (double s : scores) {
    std::string name = "Player " + std::to_string(i);
    if (i == 3) name = "Quote\"In\"Name";
    if (i == 4) name = "Ctrl\x1aZ";
    if (i == 5) name = "A name of twenty-five chars";
    if (i == 6) name = "";
    t.records.push_back(PlayerRecord{name, s, "04-0" + std::to_string(i % 9 + 1) + "-1992"});
    ++i;
  }
  return t;
}

std::string Figures() {
  std::string s;
  for (double x : {0.0, -0.0, 1.0,       -1.0, 12.0, 999.0, 1000.0, -1000.0, 1234567.0, -7654321.0,
                   0.5, -0.5, 1234.5678, 1e15, 1e16, 1e21,  1e-7,   2.5e22,  99.99,     1.0 / 3}) {
    s += NumberText(x) + "|" + FormatMoney(x) + "|" + SignedNumberText(x) + "\n";
  }
  return s;
}

std::string Path(const std::string& name) {
  return std::string(KVL_SOURCE_DIR) + "/tests/unit/formats/" + name;
}

TEST(FormatsTest, FilesAndFiguresAreTheRecordedBytes) {
  const ScoreTable t = AwkwardTable();
  const BulletinTexts both = FormatBulletins(t);
  const std::pair<std::string, std::string> outputs[] = {
      {"scores.sco", ScoreFileText(t)},
      {"color.bbs", both.color},
      {"plain.bbs", both.plain},
      {"figures.txt", Figures()},
  };
  for (const auto& [name, got] : outputs) {
    if (std::getenv("KVL_RECORD_STREAMS")) {
      std::ofstream(Path(name), std::ios::binary) << got;
      continue;
    }
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream want;
    want << in.rdbuf();
    ASSERT_FALSE(want.str().empty()) << name;
    EXPECT_EQ(got, want.str()) << name;
  }
  // What the file says reads back as the same table.
  ScoreTable back;
  ASSERT_EQ(ReadScoreText(ScoreFileText(t), back), 0);
  EXPECT_EQ(ScoreFileText(back), ScoreFileText(t));
}

}  // namespace
}  // namespace kvl
