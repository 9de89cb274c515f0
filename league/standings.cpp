/*
 * Keeps the league standings in memory and turns them into bulletins; nothing here touches a file.
 * An import has JudgePacket decide on each packet and gives those it lets in to TakePacket, which
 * merges the tables and records the link's sequence. The board's own tables come from its scores
 * instead, through OwnTables and PutOwnTables. Tables are told apart by address and month, and are
 * sorted again after each merge, so equal balances come out in the same order in the bulletins.
 */
#include "league/standings.h"

#include <algorithm>

#include "platform/text.h"

namespace kvl::league {

namespace {

constexpr const char* kCrLf = "\r\n";
// A row uses 5 + 20 + 2 + 24 + 2 columns and the dollar sign, 54 in all, which leaves 25 for the
// amount.
constexpr std::size_t kNameColumn = 20, kBoardColumn = 24, kWidth = 79;

// 0 stands for a link nothing was taken from yet, so a first packet passes from sequence 1 up.
std::uint64_t TakenFrom(const Packet& standings, const std::string& address) {
  for (const Taken& t : standings.taken)
    if (t.address == address) return t.sequence;
  return 0;
}

void SortBoards(Packet& s) {
  std::stable_sort(s.boards.begin(), s.boards.end(), [](const BoardTable& a, const BoardTable& b) {
    // YYYY-MM sorts by date as plain text. Addresses are compared as text too, so 1:100/10 comes
    // before 1:100/2.
    return a.month != b.month ? a.month < b.month : a.address < b.address;
  });
}

// Points into the standings instead of copying, so rows hold only while that packet lives and its
// tables are left unchanged.
struct Row {
  const PlayerRecord* player;
  const std::string* board;
};

// The month's players of every board, best first; equal balances keep the boards'
// order and each board's own.
std::vector<Row> MonthRows(const Packet& s, const std::string& month) {
  std::vector<Row> rows;
  for (const BoardTable& b : s.boards)
    if (b.month == month)
      for (const PlayerRecord& r : b.players) rows.push_back(Row{&r, &b.name});
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.player->Score > b.player->Score; });
  return rows;
}

void AppendColumn(std::string& out, std::string_view text, std::size_t width) {
  // Cutting first also keeps the padding below from going under zero.
  text = text.substr(0, width);
  out += text;
  out.append(width - text.size(), ' ');
}

std::string RowText(const Row& r) {
  std::string s(5, ' ');
  AppendColumn(s, r.player->PlayerName, kNameColumn);
  s += "  ";
  AppendColumn(s, *r.board, kBoardColumn);
  s += "  $" + FormatMoney(r.player->Score);
  // The min matters: resize to a larger size would fill a short line with zero bytes.
  s.resize(std::min(s.size(), kWidth));
  return s;
}

std::string Fit(std::string s) {
  if (s.size() > kWidth) s.resize(kWidth);
  return s;
}

}  // namespace

std::vector<BoardTable> OwnTables(const ScoreTable& t, const LeagueConfig& c,
                                  std::uint64_t sequence, const std::string& month) {
  BoardTable now{c.address, month, sequence, c.board, {}};
  BoardTable before{c.address, MonthBefore(month), sequence, c.board, {}};
  for (const PlayerRecord& r : t.records) {
    std::string m = MonthOfDate(r.LastPlayed);
    // A record goes into at most one table, and one from any other month into neither. Records
    // past kMaxPlayers are left out, to stay within the bound for a board and month.
    if (m == now.month && now.players.size() < kMaxPlayers) now.players.push_back(r);
    if (m == before.month && before.players.size() < kMaxPlayers) before.players.push_back(r);
  }
  std::vector<BoardTable> out;
  if (!before.players.empty()) out.push_back(std::move(before));
  out.push_back(std::move(now));
  return out;
}

void PutOwnTables(Packet& standings, std::vector<BoardTable> own, const std::string& address) {
  // All of this board's tables go first, so a month the score file no longer holds vanishes from
  // the standings too.
  std::erase_if(standings.boards, [&](const BoardTable& b) { return b.address == address; });
  for (BoardTable& b : own) standings.boards.push_back(std::move(b));
  SortBoards(standings);
}

Judgement JudgePacket(const LeagueConfig& c, const Link& link, const Packet& standings,
                      const Packet& p, const std::string& month) {
  // The checks that quarantine come before the repeat check, so a packet that breaks these rules
  // is set aside even when its sequence is old.
  if (p.league != c.league) return {Verdict::kQuarantine, "of another league"};
  if (p.from != link.address) return {Verdict::kQuarantine, "from an unknown board"};
  std::string ahead = MonthAfter(month), before = MonthBefore(month);
  bool current = false;
  for (const BoardTable& b : p.boards) {
    // A member speaks for its own board, never for another.
    if (c.hub && b.address != link.address)
      return {Verdict::kQuarantine, "a member's packet with another board's table"};
    // One month ahead is let through, as another board's clock may already have passed midnight.
    // In 2024-12 a table of 2025-01 passes and one of 2025-02 does not.
    if (b.month > ahead) return {Verdict::kQuarantine, "a month ahead of this board's clock"};
    if (b.month >= before) current = true;
  }
  std::uint64_t last = TakenFrom(standings, link.address);
  // The sequence must rise but may skip: after 7, both 8 and 1700 pass, 7 does not.
  if (p.sequence <= last)
    return {Verdict::kIgnore, "a repeat: sequence " + std::to_string(p.sequence) +
                                  ", already took " + std::to_string(last)};
  // One table from last month or later is enough to take the packet. A packet without tables is
  // taken as well, which only moves the link's sequence on.
  if (!p.boards.empty() && !current) return {Verdict::kIgnore, "an older month"};
  return {Verdict::kTake, "taken"};
}

void TakePacket(Packet& standings, const Packet& p, const Link& link, const LeagueConfig& c,
                const std::string& month) {
  std::string before = MonthBefore(month);
  for (const BoardTable& b : p.boards) {
    // A hub's table includes this board's own scores as last sent; they are skipped because the
    // score file is the source for them.
    if (b.address == c.address || b.month < before) continue;
    auto same = std::find_if(
        standings.boards.begin(), standings.boards.end(),
        [&](const BoardTable& s) { return s.address == b.address && s.month == b.month; });
    // The sequence compared is the table's, from its own board, not the packet's: a hub's new
    // packet may carry a table that has not changed.
    if (same == standings.boards.end())
      standings.boards.push_back(b);
    else if (b.sequence > same->sequence)
      *same = b;
  }
  auto t = std::find_if(standings.taken.begin(), standings.taken.end(),
                        [&](const Taken& x) { return x.address == link.address; });
  // Recorded even when no table was newer, so that the same packet counts as a repeat next time.
  if (t == standings.taken.end())
    standings.taken.push_back(Taken{link.address, p.sequence});
  else
    t->sequence = p.sequence;
  SortBoards(standings);
}

void DropOldMonths(Packet& standings, const std::string& month) {
  std::string before = MonthBefore(month);
  // For 2025-01 this keeps 2024-12 and drops 2024-11; a month ahead stays.
  std::erase_if(standings.boards, [&](const BoardTable& b) { return b.month < before; });
}

Packet LeagueTable(const Packet& standings, const LeagueConfig& c, std::uint64_t sequence) {
  Packet p;
  p.league = c.league;
  p.from = c.address;
  p.sequence = sequence;
  // Each table keeps its own board's sequence, by which members tell newer from older. The taken
  // list stays empty, as it belongs to the standings file.
  p.boards = standings.boards;
  return p;
}

BulletinTexts LeagueBulletins(const Packet& standings, const std::string& league,
                              const std::string& month) {
  using namespace bulletin;
  std::vector<Row> rows = MonthRows(standings, month);
  std::vector<Row> last = MonthRows(standings, MonthBefore(month));
  std::string best = "No one yet";
  // The rows are sorted, so the first is the best; of equal balances the first board in the
  // standings' order is named.
  if (!last.empty())
    best = last[0].player->PlayerName + " of " + *last[0].board + " with $" +
           FormatMoney(last[0].player->Score);
  std::string title = Fit("Korvalo League " + league);
  // The padding lines the heads up with RowText: "Player Name" is 11 long and gets 11 blanks, 22
  // in all, for the name column and its gap of 2; "Board" gets 21, making 26.
  std::string heads = std::string(5, ' ') + "Player Name" + std::string(kNameColumn - 9, ' ') +
                      "Board" + std::string(kBoardColumn - 3, ' ') + "Score";
  std::string rule = std::string(5, ' ') + kScoreRule;
  std::string color, plain;
  color.reserve(rows.size() * 80 + 1024);
  plain.reserve(rows.size() * 80 + 1024);

  color += std::string(kCrLf) + kCrLf;
  color += std::string(kWhite) + kCrLf + CenterText(title) + kGreen + kCrLf;
  color += CenterText("Last Month's League High Scorer") + kCrLf;
  // Text is cut and centred before the colour is put in front, so the cut cannot split a colour
  // code.
  color += kBlue + CenterText(Fit(best)) + kCrLf;
  color += kRed + rule + kCrLf;
  color += kBlue + heads + kCrLf;
  color += kRed + rule + kCrLf;

  plain += std::string("\f") + kCrLf + CenterText(title) + kCrLf + kCrLf + kCrLf;
  plain += CenterText(Fit("Last Month's League High Scorer " + best)) + kCrLf;
  plain += rule + kCrLf + heads + kCrLf + rule + kCrLf + kCrLf;
  for (const Row& r : rows) {
    std::string line = RowText(r);
    color += kWhite;
    color += line;
    color += kCrLf;
    plain += line;
    plain += kCrLf;
  }
  color += kCrLf;
  plain += kCrLf;
  return BulletinTexts{color, plain};
}

}  // namespace kvl::league
