/*
 * Lays out a score table as two bulletin texts, one with colour escapes and one plain. Records
 * become rows once, in a shared buffer with the offset of each row. The plain text takes that
 * buffer whole; the colour text cuts it at the offsets to put an escape before each row. Rows keep
 * the table's order, so any ranking has to happen before.
 */
#include "scores/bulletins.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace kvl {

namespace {

using namespace bulletin;
constexpr const char* kCrLf = "\r\n";

// Pads but never cuts: a 23-character name in a width of 20 goes in whole and pushes the money and
// date 3 columns right.
void AppendPadded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

// With nothing too wide, the name starts at column 10, the dollar sign at 35 and the date at 55:
// 62 bytes, 64 with the line end.
void AppendScoreRow(std::string& out, const PlayerRecord& r) {
  out.append(9, ' ');
  AppendPadded(out, r.PlayerName, 20);
  out.append(5, ' ');
  std::string money = FormatMoney(r.Score);
  out += '$';
  AppendPadded(out, money, 19);
  AppendPadded(out, r.LastPlayed, 8);
}

// Every record's row, each ended by CR LF, formatted once for both bulletins.
struct Rows {
  std::string text;
  std::vector<std::size_t> starts;  // where each row begins, and the end
};

Rows FormatRows(const ScoreTable& t) {
  Rows rows;
  rows.text.reserve(t.records.size() * 72);
  rows.starts.reserve(t.records.size() + 1);
  for (const PlayerRecord& r : t.records) {
    rows.starts.push_back(rows.text.size());
    AppendScoreRow(rows.text, r);
    rows.text += kCrLf;
  }
  // One offset more than there are rows, so row i spans starts[i] to starts[i + 1]; an empty table
  // leaves just this 0.
  rows.starts.push_back(rows.text.size());
  return rows;
}

std::string ColorText(const ScoreTable& t, const Rows& rows) {
  std::string s;
  s.reserve(rows.text.size() + rows.starts.size() * 8 + 1024);
  s += std::string(kCrLf) + kCrLf;
  s += std::string(kWhite) + kCrLf + CenterText("Korvalo Top Scorers") + kGreen + kCrLf;
  s += CenterText("Last Month's Korvalo High Scorer") + kCrLf;
  s += kBlue + CenterText(HighScorerLine(t)) + kCrLf;
  s += kRed + std::string(5, ' ') + kScoreRule + kCrLf;
  s += kBlue + std::string(9, ' ') + "Player Name              Score               Last Played" +
       kCrLf;
  s += kRed + std::string(5, ' ') + kScoreRule + kCrLf;
  for (std::size_t i = 0; i + 1 < rows.starts.size(); ++i) {
    s += kWhite;
    s.append(rows.text, rows.starts[i], rows.starts[i + 1] - rows.starts[i]);
  }
  s += kCrLf;
  return s;
}

std::string PlainText(const ScoreTable& t, const Rows& rows) {
  std::string s;
  s.reserve(rows.text.size() + 1024);
  // A TextScreen clears its window on the form feed.
  s += std::string("\f") + kCrLf + CenterText("Korvalo Top Scorers") + kCrLf;
  s += std::string(kCrLf) + kCrLf;
  s += CenterText("Last Month's Korvalo High Scorer " + HighScorerLine(t)) + kCrLf;
  s += std::string(5, ' ') + kScoreRule + kCrLf;
  s += std::string(10, ' ') + "Player Name             Score               Last Played" + kCrLf;
  s += std::string(5, ' ') + kScoreRule + kCrLf + kCrLf;
  s += rows.text;
  s += kCrLf;
  return s;
}

}  // namespace

std::string ScoreRow(const PlayerRecord& r) {
  std::string s;
  s.reserve(64);
  AppendScoreRow(s, r);
  return s;
}

BulletinTexts FormatBulletins(const ScoreTable& t) {
  Rows rows = FormatRows(t);
  return BulletinTexts{ColorText(t, rows), PlainText(t, rows)};
}

std::string HighScorerLine(const ScoreTable& t) {
  return t.LastMonthName + " with $" + FormatMoney(t.LastMonthScore);
}

}  // namespace kvl
