// The month's accounts as KVL.SCO holds them: its records, its text both ways, the
// order, the month and the names. What the door, kvlhost and the score tools share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvl {

// The score file, and the lock file beside it that serialises saves.
inline constexpr const char* kScoreFile = "KVL.SCO";
inline constexpr const char* kScoreLockFile = "KVL.SCO.LCK";
inline constexpr double kScoreLockSeconds = 60;  // the door's other device limit

struct PlayerRecord {
  std::string PlayerName;
  double Score = 0;
  std::string LastPlayed;  // MM-DD-YYYY
};

struct ScoreTable {
  std::string LastMonthName;
  double LastMonthScore = 0;
  std::vector<PlayerRecord> records;  // record n is records[n - 1]
  int CurrentPlayer = 0;              // 1-based; 0 before SettleAccount
  bool PlayerFound = false;
  int RecordCount() const { return static_cast<int>(records.size()); }
};

// The file's text for a table.
std::string ScoreFileText(const ScoreTable& t);
// The table of a file's text, giving the failure code: 0, 62 (the text ends inside
// the header or a record) or 13 (a field that cannot be what its place holds).
// `t` is left as it was unless the whole text reads. On a failure `faultLine`, when
// given, gets the line (from 1) where the field that failed begins, or the line after
// the last when the text ends too soon.
int ReadScoreText(const std::string& text, ScoreTable& t, int* faultLine = nullptr);

// Records by falling score; equal scores keep their order. CurrentPlayer follows
// its record.
void SortScores(ScoreTable& t);
// The month digits of a MM-DD-YYYY date: its first two characters.
std::string MonthOf(const std::string& date);
// True when the table holds records and the first was played in the month of `today`.
bool IsCurrentMonth(const ScoreTable& t, const std::string& today);
// A new month: the best balance of the one that ended becomes last month's high
// scorer, and every account goes.
void StartNewMonth(ScoreTable& t);

// A name as the file can hold it and other callers be shown it: a double quote
// would end the field early; control bytes become blanks.
std::string StoredName(const std::string& name);
// Whether a record's name is a caller's, as the door finds a caller's account:
// the same bytes once the caller's name is folded by StoredName (letter case counts).
bool SameStoredName(std::string_view recordName, const std::string& callerName);
// The caller's record, 1-based (the last of equal names), or 0 when there is none.
int FindRecord(const ScoreTable& t, const std::string& callerName);

}  // namespace kvl
