// The two bulletin files of a score table, and the rows the score listing shares
// with them: pure text, so the door and the score tools write the same bytes.
#pragma once

#include <string>

#include "scores/scores.h"

namespace kvl {

// The bulletins' colours, always with the escape character whatever the caller's
// graphics mode; the rest of a call that wrote them is shown in them too.
namespace bulletin {
inline constexpr const char* kBlue = "\x1b[34;40m";
inline constexpr const char* kGreen = "\x1b[32;40m";
inline constexpr const char* kRed = "\x1b[31;40m";
inline constexpr const char* kWhite = "\x1b[37;40m";
inline constexpr const char* kYellow = "\x1b[33;40m";
}  // namespace bulletin
// The double rule above and below the column heads.
inline const std::string kScoreRule(70, '\xCD');

// "NAME with $MONEY": last month's high scorer.
std::string HighScorerLine(const ScoreTable& t);
// One record's row: name, money and date in their columns, no line end.
std::string ScoreRow(const PlayerRecord& r);
// Both bulletins, each record's row formatted once for the two: the colour one in
// ANSI escapes whatever the caller's graphics mode, and the plain one.
struct BulletinTexts {
  std::string color, plain;
};
BulletinTexts FormatBulletins(const ScoreTable& t);

}  // namespace kvl
