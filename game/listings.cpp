#include "game/listings.h"

#include <string>
#include <string_view>
#include <vector>

#include "door/exits.h"
#include "door/input.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/startup.h"
#include "door/text.h"

namespace kvl {

namespace {

constexpr const char* kCrLf = "\r\n";
const std::string kRule(70, '\xCD');

// Always with the escape character, whatever the caller's graphics mode.
constexpr const char* kBlue = "\x1b[34;40m";
constexpr const char* kGreen = "\x1b[32;40m";
constexpr const char* kRed = "\x1b[31;40m";
constexpr const char* kWhite = "\x1b[37;40m";
constexpr const char* kYellow = "\x1b[33;40m";

std::string HighScorerLine(const ScoreTable& t) {
  return t.LastMonthName + " with $" + FormatMoney(t.LastMonthScore);
}

void Line(Door& d, int slot, const std::string& text) {
  SetColor(d, slot, text);
  SendText(d, "");
}

}  // namespace

namespace {

void AppendPadded(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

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
  s += kRed + std::string(5, ' ') + kRule + kCrLf;
  s += kBlue + std::string(9, ' ') + "Player Name              Score               Last Played" +
       kCrLf;
  s += kRed + std::string(5, ' ') + kRule + kCrLf;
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
  s += std::string("\f") + kCrLf + CenterText("Korvalo Top Scorers") + kCrLf;
  s += std::string(kCrLf) + kCrLf;
  s += CenterText("Last Month's Korvalo High Scorer " + HighScorerLine(t)) + kCrLf;
  s += std::string(5, ' ') + kRule + kCrLf;
  s += std::string(10, ' ') + "Player Name             Score               Last Played" + kCrLf;
  s += std::string(5, ' ') + kRule + kCrLf + kCrLf;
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

std::string ColorBulletinText(const ScoreTable& t) { return ColorText(t, FormatRows(t)); }
std::string PlainBulletinText(const ScoreTable& t) { return PlainText(t, FormatRows(t)); }

BulletinTexts FormatBulletins(const ScoreTable& t) {
  Rows rows = FormatRows(t);
  return BulletinTexts{ColorText(t, rows), PlainText(t, rows)};
}

void ShowScores(Game& g) {
  Door& d = g.door;
  const ScoreTable& t = g.scores;
  ClearScreen(d);
  GotoXY(d, 1, 1);
  Line(d, 15, CenterText("Korvalo Scores"));
  Line(d, 10, CenterText("Last Month's Korvalo High Scorer"));
  Line(d, 9, CenterText(HighScorerLine(t)));
  GotoXYEsc(d, 4, 5);
  Line(d, 4, kRule);
  GotoXYEsc(d, 5, 10);
  Line(d, 9, "Player Name              Score               Last Played");
  GotoXYEsc(d, 6, 5);
  Line(d, 4, kRule);
  for (const PlayerRecord& r : t.records) Line(d, 15, ScoreRow(r));
  GotoXYEsc(d, 20, 1);
  WaitForEnter(d);
}

void WriteBulletins(Game& g) {
  Door& d = g.door;
  ClearScreen(d);
  // The rest of the call reaches the caller in the bulletins' plain colours.
  auto& table = d.out.ColorTable;
  ++d.out.colorEpoch;
  table[9].remote = kBlue;
  table[10].remote = kGreen;
  table[12].remote = kRed;
  table[14].remote = kYellow;
  table[15].remote = kWhite;
  // The files themselves were written with KVL.SCO, under its lock.
}

void WriteBulletinFiles(Door& d, const ScoreTable& t) {
  if (IsLocalArgument(d.call.argument) || d.config.ColorBulletinPath.empty()) return;
  BulletinTexts texts = FormatBulletins(t);
  if (int c = d.platform.ReplaceFile(d.config.ColorBulletinPath, texts.color))
    Fail(c, loc::kColorBulletin);
  if (int c = d.platform.ReplaceFile(d.config.PlainBulletinPath, texts.plain))
    Fail(c, loc::kPlainBulletin);
}

void ClosingScreen(Game& g) {
  Door& d = g.door;
  GotoXYEsc(d, 12, 15);
  SetColor(d, slot::kWhite, "Returning to ");
  SetColor(d, slot::kLightBlue, "\xAE");
  SetColor(d, slot::kLightGreen, d.config.BbsName);
  SetColor(d, slot::kLightBlue, "\xAF");
  SetColor(d, slot::kWhite, " ...");
  SendText(d, "");
  GotoXYEsc(d, 14, 15);
  WaitForEnter(d);
  ReturnToBbs(d);
}

}  // namespace kvl
