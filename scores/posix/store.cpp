#include "scores/posix/store.h"

#include <memory>

#include "platform/posix/dospath.h"
#include "platform/posix/files.h"

namespace kvl {

namespace {

// The Linux path of a file of the folder, or "" with the code.
std::string PathIn(const std::string& folder, const char* name, bool forCreate, int& code) {
  code = 0;
  std::string path = folder.empty() ? name : folder + "/" + name;
  return ResolvePath(path, forCreate, code);
}

int ReadTable(const std::string& path, ScoreTable& table) {
  std::string text;
  if (int c = ReadWholeFile(path, text)) return c;
  return ReadScoreText(text, table);
}

}  // namespace

int LoadScoreFile(const std::string& folder, ScoreTable& table) {
  int code = 0;
  std::string path = PathIn(folder, kScoreFile, false, code);
  if (code != 0) return code;
  return ReadTable(path, table);
}

int UpdateScoreFile(const std::string& folder, const std::function<int(ScoreTable&)>& change,
                    const std::function<bool()>& giveUp) {
  int code = 0;
  std::string lockPath = PathIn(folder, kScoreLockFile, true, code);
  if (code != 0) return code;
  std::unique_ptr<FileLock> lock;
  if (int c = LockPath(lockPath, kScoreLockSeconds, lock, giveUp)) return c;

  std::string path = PathIn(folder, kScoreFile, true, code);
  if (code != 0) return code;
  ScoreTable table;
  int read = ReadTable(path, table);
  if (read == fail::kFileNotFound)
    table = ScoreTable{};
  else if (read != 0)
    return read;
  if (int c = change(table)) return c;
  return ReplaceWholeFile(path, ScoreFileText(table));
}

}  // namespace kvl
