// What an import takes, ignores or quarantines, the merge of what it takes, and the
// league bulletins made of the result.
#include "league/standings.h"

#include <gtest/gtest.h>

#include <string>

namespace kvl::league {
namespace {

// The month passed as the current one. February is then the month before and is still taken,
// January is too old, and May is too far ahead.
const std::string kMonth = "2027-03";

LeagueConfig Hub() {
  LeagueConfig c;
  c.league = "Northern Lights";
  c.board = "Hub BBS";
  c.address = "1:100/1";
  c.hub = true;
  c.links = {Link{"1:100/2", "/o2", "/i2", {}}, Link{"1:100/3", "/o3", "/i3", {}}};
  return c;
}

// Built from Hub so that both share the league's name. Its address is that of the hub's second
// link, and its one link is the hub.
LeagueConfig Member() {
  LeagueConfig c = Hub();
  c.board = "Beta";
  c.address = "1:100/3";
  c.hub = false;
  c.links = {Link{"1:100/1", "/o", "/i", {}}};
  return c;
}

BoardTable Table(const std::string& address, const std::string& month, std::uint64_t seq,
                 const std::string& name, std::vector<PlayerRecord> players) {
  return BoardTable{address, month, seq, name, std::move(players)};
}

Packet From(const std::string& address, std::uint64_t seq, std::vector<BoardTable> boards) {
  return Packet{"Northern Lights", address, seq, {}, std::move(boards)};
}

// The result points into s.boards, so it holds only until that list changes; the tests look a
// table up again after each change. Null means the board has no table for that month.
const BoardTable* Find(const Packet& s, const std::string& address, const std::string& month) {
  for (const BoardTable& b : s.boards)
    if (b.address == address && b.month == month) return &b;
  return nullptr;
}

TEST(LeagueMergeTest, EachPacketIsTakenIgnoredOrQuarantinedForItsReason) {
  // Sequence 10 is already taken from 1:100/2, so 11 is newer, 10 a repeat and 9 older.
  Packet standings{"Northern Lights", "1:100/1", 50, {{"1:100/2", 10}}, {}};
  const LeagueConfig hub = Hub();
  const Link& two = hub.links[0];
  auto own = [](std::uint64_t seq, const std::string& month) {
    return From("1:100/2", seq,
                {Table("1:100/2", month, seq, "Alpha", {{"Ann", 7000, "03-02-2027"}})});
  };
  struct Case {
    const char* name;
    LeagueConfig config;
    Packet packet;
    Verdict verdict;
    const char* why;
  };
  Packet otherLeague = own(11, kMonth);
  otherLeague.league = "Southern Cross";
  Packet speaksForAnother = own(11, kMonth);
  speaksForAnother.boards.push_back(Table("1:100/3", kMonth, 11, "Beta", {}));
  // A packet from 1:100/2 whose only table claims the hub's address: a member may not speak for
  // the hub either.
  Packet intoTheHub = own(11, kMonth);
  intoTheHub.boards[0].address = "1:100/1";
  const Case cases[] = {
      {"newer", Hub(), own(11, kMonth), Verdict::kTake, "taken"},
      {"last month's final table", Hub(), own(11, "2027-02"), Verdict::kTake, "taken"},
      {"empty month", Hub(), From("1:100/2", 12, {}), Verdict::kTake, "taken"},
      {"repeat", Hub(), own(10, kMonth), Verdict::kIgnore,
       "a repeat: sequence 10, already took 10"},
      {"older sequence", Hub(), own(9, kMonth), Verdict::kIgnore, "a repeat"},
      {"older month", Hub(), own(11, "2027-01"), Verdict::kIgnore, "an older month"},
      {"month ahead", Hub(), own(11, "2027-05"), Verdict::kQuarantine, "a month ahead"},
      {"another league", Hub(), otherLeague, Verdict::kQuarantine, "of another league"},
      {"sent as another board", Hub(), From("1:100/3", 11, {}), Verdict::kQuarantine,
       "from an unknown board"},
      {"a member for another board", Hub(), speaksForAnother, Verdict::kQuarantine,
       "another board's table"},
      {"a member for the hub", Hub(), intoTheHub, Verdict::kQuarantine, "another board's table"},
  };
  for (const Case& c : cases) {
    // Judging records nothing: sequence 11 is taken in the first case and again in the second,
    // against the same standings. The reason is checked as well, since several cases share a
    // verdict.
    Judgement j = JudgePacket(c.config, two, standings, c.packet, kMonth);
    EXPECT_EQ(j.verdict, c.verdict) << c.name << ": " << j.why;
    EXPECT_NE(j.why.find(c.why), std::string::npos) << c.name << ": " << j.why;
  }
  // A member trusts its hub for every board of the league.
  LeagueConfig m = Member();
  Packet table = From(
      "1:100/1", 60,
      {Table("1:100/2", kMonth, 11, "Alpha", {}), Table("1:100/1", kMonth, 60, "Hub BBS", {})});
  EXPECT_EQ(JudgePacket(m, m.links[0], Packet{}, table, kMonth).verdict, Verdict::kTake);
}

TEST(LeagueMergeTest, NewestSequenceWinsPerBoardAndMonthAndSilentBoardsKeepTheirs) {
  LeagueConfig m = Member();
  Packet s{"Northern Lights", "1:100/3", 0, {}, {}};
  // The board's own table enters with sequence 5, which the hub's copy with sequence 4 must not
  // replace.
  PutOwnTables(s, {Table("1:100/3", kMonth, 5, "Beta", {{"Bea", 6000, "03-04-2027"}})}, "1:100/3");

  // The packet's sequence, 100, decides whether the packet is new; each table's own sequence
  // decides whether that table replaces the one held.
  Packet first = From("1:100/1", 100,
                      {Table("1:100/2", kMonth, 20, "Alpha", {{"Ann", 7000, "03-02-2027"}}),
                       Table("1:100/4", kMonth, 8, "Delta", {{"Dee", 100, "03-01-2027"}}),
                       Table("1:100/2", "2027-02", 15, "Alpha", {{"Ann", 9000, "02-27-2027"}}),
                       Table("1:100/2", "2026-12", 3, "Alpha", {{"Old", 1, "12-01-2026"}}),
                       // The hub's copy of this board's own table is older than its own.
                       Table("1:100/3", kMonth, 4, "Beta", {{"Stale", 1, "03-01-2027"}})});
  ASSERT_EQ(JudgePacket(m, m.links[0], s, first, kMonth).verdict, Verdict::kTake);
  TakePacket(s, first, m.links[0], m, kMonth);
  // The second table: Alpha newer, Alpha's February older than the one held, Delta silent.
  Packet second = From("1:100/1", 101,
                       {Table("1:100/2", kMonth, 21, "Alpha", {{"Ann", 8000, "03-05-2027"}}),
                        Table("1:100/2", "2027-02", 14, "Alpha", {{"Ann", 1, "02-01-2027"}})});
  ASSERT_EQ(JudgePacket(m, m.links[0], s, second, kMonth).verdict, Verdict::kTake);
  TakePacket(s, second, m.links[0], m, kMonth);
  ASSERT_EQ(JudgePacket(m, m.links[0], s, second, kMonth).verdict, Verdict::kIgnore);

  // One entry for the link, moved on from 100 to 101, not one for each packet.
  ASSERT_EQ(s.taken.size(), 1u);
  EXPECT_EQ(s.taken[0].sequence, 101u);
  ASSERT_TRUE(Find(s, "1:100/2", kMonth));
  // Sequence 21 beats 20, so 8000 replaces 7000; for February, 14 loses to 15 and 9000 stays.
  EXPECT_EQ(Find(s, "1:100/2", kMonth)->players[0].Score, 8000);
  EXPECT_EQ(Find(s, "1:100/2", "2027-02")->players[0].Score, 9000);
  ASSERT_TRUE(Find(s, "1:100/4", kMonth));
  // Delta is not in the second packet, and a board left out is not a board removed.
  EXPECT_EQ(Find(s, "1:100/4", kMonth)->players[0].PlayerName, "Dee");
  // December 2026 is older than the month before the current one, so its table was dropped
  // although the packet was taken.
  EXPECT_EQ(Find(s, "1:100/2", "2026-12"), nullptr);
  EXPECT_EQ(Find(s, "1:100/3", kMonth)->players[0].PlayerName, "Bea");

  // A new month: the month before the one before goes.
  DropOldMonths(s, "2027-04");
  // With April current, March is the month before and stays; February goes.
  EXPECT_EQ(Find(s, "1:100/2", "2027-02"), nullptr);
  EXPECT_NE(Find(s, "1:100/2", kMonth), nullptr);

  // The hub's table carries every board; a standings file reads back the same.
  Packet table = LeagueTable(s, Hub(), 7);
  // The sender comes from the configuration given: s itself says 1:100/3.
  EXPECT_EQ(table.from, "1:100/1");
  EXPECT_EQ(table.boards.size(), s.boards.size());
  // The taken sequences are this board's own record; the reader refuses a packet with a taken line
  // in it.
  EXPECT_TRUE(table.taken.empty());
}

TEST(LeagueMergeTest, OwnTablesAreTheMonthsKvlScoHolds) {
  ScoreTable t;
  // Ann and Cy belong to the current month and Bob to the one before. January is too old, and a
  // date that cannot be read has no month, so both those records are left out.
  t.records = {{"Ann", 7000, "03-02-2027"},
               {"Bob", 100, "02-28-2027"},
               {"Old", 5, "01-02-2027"},
               {"Odd", 5, "garbled"},
               {"Cy", 6000, "03-09-2027"}};
  std::vector<BoardTable> own = OwnTables(t, Member(), 42, kMonth);
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].month, "2027-02");
  ASSERT_EQ(own[0].players.size(), 1u);
  EXPECT_EQ(own[1].month, kMonth);
  EXPECT_EQ(own[1].sequence, 42u);
  EXPECT_EQ(own[1].name, "Beta");
  ASSERT_EQ(own[1].players.size(), 2u);
  // Players keep the order of the score table: Ann, then Cy.
  EXPECT_EQ(own[1].players[1].PlayerName, "Cy");
  // Nobody yet this month: the month is there, empty.
  own = OwnTables(ScoreTable{}, Member(), 42, kMonth);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(own[0].players.empty());
}

TEST(LeagueBulletinTest, EveryBoardsPlayersBestFirstWithTheirBoardsNames) {
  Packet s;
  // The February table is there for the high scorer line, which names the best player of last
  // month.
  s.boards = {Table("1:100/1", "2027-02", 1, "Hub BBS", {{"Winner", 90000, "02-03-2027"}}),
              Table("1:100/1", kMonth, 1, "Hub BBS", {{"Hal", 5000, "03-02-2027"}}),
              Table("1:100/2", kMonth, 1, std::string(40, 'A'),
                    {{"Ann", 12000, "03-02-2027"}, {std::string(30, 'N'), 5000, "03-02-2027"}}),
              Table("1:100/3", kMonth, 1, "Beta", {{"Bea", -999999999999999, "03-01-2027"}})};
  BulletinTexts b = LeagueBulletins(s, "Northern Lights", kMonth);

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < b.plain.size();) {
    std::size_t end = b.plain.find("\r\n", at);
    // A last line without CR LF must stop the test: with npos, end + 2 would wrap round to 1 and
    // the loop would start over.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(b.plain.substr(at, end - at));
    at = end + 2;
  }
  for (const std::string& l : lines) {
    // One column short of 80, so that a line does not wrap on an 80-column screen.
    EXPECT_LE(l.size(), 79u) << l;
    EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
  }
  ASSERT_EQ(lines.size(), 14u);
  // The title is 30 characters long, so (80 - 30) / 2 = 25 blanks centre it.
  EXPECT_EQ(lines[1], std::string(25, ' ') + "Korvalo League Northern Lights");
  EXPECT_EQ(lines[5], "     " + kScoreRule);
  EXPECT_NE(lines[4].find("Winner of Hub BBS with $90,000"), std::string::npos) << lines[4];
  EXPECT_EQ(lines[6], "     Player Name           Board                     Score");
  // The 40-letter board name is cut to its column of 24, and two blanks keep it off the balance.
  EXPECT_EQ(lines[9], "     Ann                   " + std::string(24, 'A') + "  $12,000");
  // Equal balances keep the boards' order.
  EXPECT_EQ(lines[10], "     Hal                   Hub BBS                   $5,000");
  EXPECT_EQ(lines[11].substr(0, 25), "     " + std::string(20, 'N'));
  // Fifteen digits with their commas, minus and dollar sign take 21 characters, and the row still
  // keeps within the 79 checked above.
  EXPECT_EQ(lines[12],
            "     Bea                   Beta                      $-999,999,999,999,999");

  // The colour one: the same rows, each in the door's white.
  EXPECT_NE(b.color.find(std::string(bulletin::kWhite) + lines[9] + "\r\n"), std::string::npos);
  EXPECT_EQ(b.color.substr(0, 4), "\r\n\r\n");
  EXPECT_EQ(b.plain.substr(0, 3), "\f\r\n");

  // No last month yet.
  s.boards.erase(s.boards.begin());
  // The table erased was the only one for February, so no winner is left to name.
  EXPECT_NE(LeagueBulletins(s, "L", kMonth).plain.find("High Scorer No one yet"),
            std::string::npos);
}

}  // namespace
}  // namespace kvl::league
