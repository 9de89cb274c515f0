/*
 * Reads the score file into a table, or changes it under the lock file; failures come back as
 * nonzero codes. Loading takes no lock, so its table may soon be outdated. An update reads,
 * changes and replaces within one hold of the lock, so programs taking the same lock cannot lose
 * each other's changes.
 */
#include "scores/posix/store.h"

#include <memory>

#include "platform/posix/dospath.h"
#include "platform/posix/files.h"

namespace kvl {

namespace {

// The Linux path of a file of the folder, or "" with the code.
std::string PathIn(const std::string& folder, const char* name, bool forCreate, int& code) {
  code = 0;
  // An empty folder gives the bare name, since a leading slash would mean the root directory.
  std::string path = folder.empty() ? name : folder + "/" + name;
  return ResolvePath(path, forCreate, code);
}

int ReadTable(const std::string& path, ScoreTable& table, int* faultLine = nullptr,
              std::string* bytes = nullptr) {
  std::string text;
  if (int c = ReadWholeFile(path, text)) return c;
  // Parsed before the move below empties text; the bytes reach the caller even when parsing fails.
  int code = ReadScoreText(text, table, faultLine);
  if (bytes != nullptr) *bytes = std::move(text);
  return code;
}

}  // namespace

int LoadScoreFile(const std::string& folder, ScoreTable& table, int* faultLine, std::string* text) {
  int code = 0;
  std::string path = PathIn(folder, kScoreFile, false, code);
  if (code != 0) return code;
  return ReadTable(path, table, faultLine, text);
}

int WithScoreFileLocked(const std::string& folder,
                        const std::function<int(const std::string&)>& work,
                        const std::function<bool()>& giveUp) {
  int code = 0;
  std::string lockPath = PathIn(folder, kScoreLockFile, true, code);
  if (code != 0) return code;
  // Owned by this call, so it outlasts work.
  std::unique_ptr<FileLock> lock;
  if (int c = LockPath(lockPath, kScoreLockSeconds, lock, giveUp)) return c;
  std::string path = PathIn(folder, kScoreFile, true, code);
  if (code != 0) return code;
  return work(path);
}

int UpdateScoreFile(const std::string& folder, const std::function<int(ScoreTable&)>& change,
                    const std::function<bool()>& giveUp,
                    const std::function<void(const ScoreTable&)>& written) {
  return WithScoreFileLocked(
      folder,
      [&](const std::string& path) {
        ScoreTable table;
        int read = ReadTable(path, table);
        // Only a missing file starts empty; a damaged one returns its code, so it is not replaced
        // by a table holding just the new change.
        if (read == fail::kFileNotFound)
          table = ScoreTable{};
        else if (read != 0)
          return read;
        if (int c = change(table)) return c;
        if (int c = ReplaceWholeFile(path, ScoreFileText(table))) return c;
        if (written) written(table);
        return 0;
      },
      giveUp);
}

}  // namespace kvl
