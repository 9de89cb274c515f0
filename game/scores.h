// The month's accounts and the score file KVL.SCO.
#pragma once

#include <string>

#include "game/game.h"

namespace kvl {

// The score file, and the lock file beside it that serialises saves.
inline constexpr const char* kScoreFile = "KVL.SCO";
inline constexpr const char* kScoreLockFile = "KVL.SCO.LCK";
inline constexpr double kScoreLockSeconds = 60;  // the door's other device limit

// Reads KVL.SCO (and, in a remote run, KVL.CFG again for the bulletin paths).
void LoadScores(Game& g);
// Sets AccountBalance and shows the greeting that is due.
void SettleAccount(Game& g);
// Stores the balance and rewrites KVL.SCO.
void SaveScores(Game& g);

// The file's text for a table, and the table of a file's text; false when the
// text is cut short or garbled.
std::string ScoreFileText(const ScoreTable& t);
bool ParseScoreFile(const std::string& text, ScoreTable& t);
// As ParseScoreFile, giving the failure code: 0, 62 (the text ends inside the
// header or a record) or 13 (a field that cannot be what its place holds).
int ReadScoreText(const std::string& text, ScoreTable& t);

// Records by falling score; equal scores keep their order. CurrentPlayer follows
// its record.
void SortScores(ScoreTable& t);
// The month digits of a MM-DD-YYYY date: its first two characters.
std::string MonthOf(const std::string& date);
// A name as the file can hold it and other callers be shown it: a double quote
// would end the field early; control bytes become blanks.
std::string StoredName(const std::string& name);

}  // namespace kvl
