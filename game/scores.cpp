#include "game/scores.h"

#include <memory>
#include <string>

#include "door/clock.h"
#include "door/config.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/options.h"
#include "door/output.h"
#include "door/startup.h"
#include "door/text.h"
#include "game/listings.h"
#include "game/opening.h"

namespace kvl {

namespace {

// Keeps a score file found damaged at save time beside it, named for the moment it
// was found; false when the copy could not be written.
bool KeepDamagedScores(Door& d, const std::string& text) {
  std::string date = DateText(d), time = TimeText(d);
  std::string name = std::string(kScoreFile) + ".DAMAGED-" + date.substr(0, 2) + date.substr(3, 2) +
                     date.substr(6) + "-" + time.substr(0, 2) + time.substr(3, 2) + time.substr(6);
  return d.platform.ReplaceFile(name, text) == 0;
}

}  // namespace

void LoadScores(Game& g) {
  Door& d = g.door;
  std::string text;
  if (int c = d.platform.ReadFile(kScoreFile, text)) Fail(c, loc::kScoreRead);
  ScoreTable t;
  if (int c = ReadScoreText(text, t)) Fail(c, loc::kScoreParse);

  std::string today = DateText(d);
  if (!t.records.empty() && !IsCurrentMonth(t, today)) {
    // Last month's file: the caller is not looked for.
    t.LastMonthName = t.records[0].PlayerName;
    t.LastMonthScore = t.records[0].Score;
  } else {
    t.CurrentPlayer = FindRecord(t, d.caller.UserName);
    t.PlayerFound = t.CurrentPlayer != 0;
  }
  g.scores = std::move(t);

  if (!IsLocalArgument(d.call.argument)) ReadBulletinPaths(d);
}

void SettleAccount(Game& g) {
  Door& d = g.door;
  ScoreTable& t = g.scores;
  std::string today = DateText(d);
  if (!t.PlayerFound) {
    if (!IsCurrentMonth(t, today)) StartNewMonth(t);
    g.state.AccountBalance = StartingBalance;
    t.records.push_back(PlayerRecord{StoredName(d.caller.UserName), StartingBalance, today});
    t.CurrentPlayer = t.RecordCount();
    NewAccountGreeting(g);
    return;
  }
  PlayerRecord& me = t.records[t.CurrentPlayer - 1];
  if (me.Score < 1) {
    me.Score = StartingBalance;
    g.state.AccountBalance = StartingBalance;
    BankruptGreeting(g);
    return;
  }
  g.state.AccountBalance = me.Score;
}

void SaveScores(Game& g) {
  Door& d = g.door;
  ClearScreen(d);
  FlushToCaller(d);  // the caller sees the cleared screen while another node's save goes on
  std::unique_ptr<FileLock> lock;
  if (int c = d.platform.LockFile(kScoreLockFile, kScoreLockSeconds, lock)) {
    CheckCarrier(d);  // a wait a hang-up ended is a lost carrier
    Fail(c, loc::kScoreLock);
  }

  std::string today = DateText(d);
  PlayerRecord mine{StoredName(d.caller.UserName), g.state.AccountBalance, today};

  // Another node may have saved since this call loaded the file: merge into the
  // file as it stands, not into the copy in memory.
  ScoreTable t;
  std::string text;
  int read = d.platform.ReadFile(kScoreFile, text);
  int damage = read == 0 ? ReadScoreText(text, t) : 0;
  if (damage) {
    // Cut or garbled during the call: rather than lose the game, keep the damaged
    // file aside and save the table this call holds.
    if (!KeepDamagedScores(d, text)) Fail(damage, loc::kScoreParse);
    LogFailure(d, damage, loc::kScoreParse);
  }
  if (read == fail::kFileNotFound || damage) {
    t = g.scores;
    if (t.CurrentPlayer < 1 || t.CurrentPlayer > t.RecordCount()) {
      t.records.push_back(mine);
      t.CurrentPlayer = t.RecordCount();
    }
  } else {
    if (read) Fail(read, loc::kScoreReread);
    if (!IsCurrentMonth(t, today)) StartNewMonth(t);
    t.CurrentPlayer = FindRecord(t, d.caller.UserName);
    if (t.CurrentPlayer == 0) {
      t.records.push_back(mine);
      t.CurrentPlayer = t.RecordCount();
    }
  }
  t.records[t.CurrentPlayer - 1] = mine;
  t.PlayerFound = true;
  SortScores(t);

  if (int c = d.platform.ReplaceFile(kScoreFile, ScoreFileText(t))) Fail(c, loc::kScoreWrite);
  // Still under the lock, so no node's older table can replace these bulletins.
  WriteBulletinFiles(d, t);
  g.scores = std::move(t);
}

}  // namespace kvl
