#include "host/users.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvl::host {

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const char kHeader[] = "# kvlhost callers: the name as first typed, a tab, its Argon2id hash\n";

std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string Folder(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file written whole beside `path` and renamed over it: a reader, or a
// crash, sees the old file or the new one, never a part.
bool ReplaceFile(const std::string& path, const std::string& content, std::string* error) {
  std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = Reason("cannot create", temp);
    return false;
  }
  bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
  if (!ok && error) *error = Reason("cannot write", temp);
  if (close(fd) != 0 && ok) {
    ok = false;
    if (error) *error = Reason("cannot write", temp);
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    if (error) *error = Reason("cannot rename into", path);
  }
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  int dir = open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kNameMax) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

HashCost HashCost::Interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost HashCost::Least() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::string HashPassword(std::string_view password, const HashCost& cost) {
  if (sodium_init() < 0) return {};
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops, cost.memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  return out;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  if (sodium_init() < 0) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::optional<User> ParseUserLine(const std::string& line, int record) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  std::size_t tab = line.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  User u{line.substr(0, tab), line.substr(tab + 1), record};
  if (!ValidName(u.name) || u.hash.rfind("$argon2id$", 0) != 0) return std::nullopt;
  return u;
}

bool UsersFile::ReadLines(std::vector<std::string>& lines, std::string* error) const {
  lines.clear();
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    if (error) *error = Reason("cannot open", path_);
    return false;
  }
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = Reason("cannot read", path_);
      close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return true;
}

bool UsersFile::Find(std::string_view name, std::optional<User>& user) const {
  user.reset();
  std::vector<std::string> lines;
  if (!ReadLines(lines, nullptr)) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto u = ParseUserLine(lines[i], static_cast<int>(i + 1));
    if (u && SameName(u->name, name)) {
      user = u;
      return true;
    }
  }
  return true;
}

UsersFile::AddResult UsersFile::Add(std::string_view name, const std::string& hash, User& user,
                                    std::string* error) const {
  std::string lockPath = path_ + ".LCK";
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    if (error) *error = Reason("cannot open", lockPath);
    return AddResult::kFailed;
  }
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      if (error) *error = Reason("cannot lock", lockPath);
      close(lock);
      return AddResult::kFailed;
    }
  }
  AddResult result = AddResult::kFailed;
  std::vector<std::string> lines;
  if (ReadLines(lines, error)) {
    bool taken = false;
    for (std::size_t i = 0; i < lines.size() && !taken; ++i) {
      auto u = ParseUserLine(lines[i], static_cast<int>(i + 1));
      if (u && SameName(u->name, name)) {
        user = *u;
        taken = true;
      }
    }
    if (taken) {
      result = AddResult::kTaken;
    } else {
      if (lines.empty()) lines.push_back(std::string(kHeader, sizeof kHeader - 2));
      lines.push_back(std::string(name) + "\t" + hash);
      std::string content;
      for (const auto& l : lines) content += l + "\n";
      if (ReplaceFile(path_, content, error)) {
        user = User{std::string(name), hash, static_cast<int>(lines.size())};
        result = AddResult::kAdded;
      }
    }
  }
  close(lock);  // releases the lock
  return result;
}

}  // namespace kvl::host
