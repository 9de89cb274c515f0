#include "platform/posix/dospath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

namespace kvl {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` named `name`: the exact name if present, else the first (in
// byte order, so the choice does not depend on the file system) that differs
// only in case; empty when there is none.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  std::string exact = Join(dir, name);
  if (Exists(exact)) return name;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return {};
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (SameIgnoringCase(entry, name) && (best.empty() || entry < best)) best = entry;
  }
  closedir(d);
  return best;
}

std::vector<std::string> SplitNames(std::string_view rest) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) names.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace

bool IsDosPath(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return true;
  return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
}

std::string ResolvePath(const std::string& path, bool forCreate, int& code,
                        const std::string& dosRoot) {
  code = 0;
  if (path.empty()) {
    code = fail::kBadFileName;
    return {};
  }
  std::string base;  // empty: the working directory
  std::string rest;
  if (IsDosPath(path)) {
    std::string p = path;
    for (char& c : p)
      if (c == '\\') c = '/';
    bool drive = p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == ':';
    if (drive) p.erase(0, 2);
    // As on DOS, "C:NAME" lies in the current folder and "C:\NAME" or "\NAME" at the root.
    if (!p.empty() && p[0] == '/') base = dosRoot.empty() ? "/" : dosRoot;
    rest = p;
  } else {
    if (Exists(path)) return path;
    if (path[0] == '/') base = "/";
    rest = path;
  }

  std::vector<std::string> names = SplitNames(rest);
  std::string cur = base;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    bool last = i + 1 == names.size();
    if (name == "." || name == "..") {
      cur = Join(cur, name);
      continue;
    }
    if (name.size() > NAME_MAX) {
      code = fail::kBadFileName;
      return {};
    }
    std::string found = MatchEntry(cur, name);
    if (last) {
      if (found.empty()) {
        if (!forCreate) code = fail::kFileNotFound;
        found = name;
      }
      cur = Join(cur, found);
    } else {
      if (found.empty() || !IsDirectory(Join(cur, found))) {
        code = fail::kPathNotFound;
        return {};
      }
      cur = Join(cur, found);
    }
  }
  if (cur.empty()) cur = ".";
  return cur;
}

int FileErrorCode(int err) {
  switch (err) {
    case ENOENT:
      return fail::kFileNotFound;
    case ENOTDIR:
      return fail::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EWOULDBLOCK:
      return fail::kPermissionDenied;
    case ENAMETOOLONG:
    case ELOOP:
      return fail::kBadFileName;
    case EISDIR:
      return fail::kPathFileAccess;
    case EMFILE:
    case ENFILE:
      return fail::kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return fail::kDiskFull;
    case ENOMEM:
      return fail::kOutOfMemory;
    default:
      return fail::kDeviceIo;
  }
}

}  // namespace kvl
