// KVL.SCO in a door folder on Linux, for the programs beside the door: read as the
// door reads it, and changed under the door's own lock and atomic replace.
#pragma once

#include <functional>
#include <string>

#include "scores/scores.h"

namespace kvl {

// Reads FOLDER/KVL.SCO (the name matched without regard to letter case, as the door
// finds it): 0, the file's failure code (53 when missing), or ReadScoreText's 62 / 13
// (with its faultLine when asked, and the file's bytes in `text` when asked).
int LoadScoreFile(const std::string& folder, ScoreTable& table, int* faultLine = nullptr,
                  std::string* text = nullptr);

// Takes FOLDER/KVL.SCO.LCK as a door saving a game does (waiting up to its 60
// seconds: 24 when they pass or `giveUp`, asked between tries, says so), reads the
// file (a missing one is an empty table), lets `change` change the table, and
// replaces the file with it. `change` returns 0 to write, or a code that is returned
// with the file left as it was. Returns 0 or the door's failure code. `written`, when
// given, gets the table once the file holds it, still under the lock (for the bulletins).
int UpdateScoreFile(const std::string& folder, const std::function<int(ScoreTable&)>& change,
                    const std::function<bool()>& giveUp = {},
                    const std::function<void(const ScoreTable&)>& written = {});

// The same lock, held while `work` runs on the Linux path of FOLDER/KVL.SCO, for a
// change that needs the file's bytes (kept as they are, a damaged file too); `work`
// reads and replaces it with platform/posix/files.h. Returns the lock's code or work's.
int WithScoreFileLocked(const std::string& folder,
                        const std::function<int(const std::string&)>& work,
                        const std::function<bool()>& giveUp = {});

}  // namespace kvl
