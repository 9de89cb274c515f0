#include "host/accounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "host/aside.h"
#include "platform/posix/files.h"
#include "scores/scores.h"

namespace kvl::host {

namespace {

constexpr int kBusyMillis = 10000;  // another log-in or host writing

long long WallSeconds() { return static_cast<long long>(time(nullptr)); }

// A statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  bool Ok() const { return s_ != nullptr; }
  Statement& Text(int i, const std::string& t) {
    sqlite3_bind_text(s_, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, long long v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  int Step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  std::string ColumnText(int i) {
    const unsigned char* t = sqlite3_column_text(s_, i);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  long long ColumnInt(int i) { return sqlite3_column_int64(s_, i); }

 private:
  sqlite3_stmt* s_ = nullptr;
};

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"  // as KVL.SCO stores it
    " hash TEXT NOT NULL,"                        // Argon2id, libsodium's string form
    " created INTEGER NOT NULL,"
    " last_login INTEGER NOT NULL DEFAULT 0,"
    " failures INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS registrations (address TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS registrations_by_address ON registrations (address, at);";

// File systems whose locks SQLite cannot trust.
bool NetworkFileSystem(const std::string& folder) {
  struct statfs fs;
  if (statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x65735546:  // FUSE (sshfs and the like)
      return true;
  }
  return false;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Accounts::~Accounts() { sqlite3_close(db_); }

bool Accounts::Fail(const char* what) {
  error_ = std::string(what) + " " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "no database");
  return false;
}

bool Accounts::Run(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail("cannot use");
}

bool Accounts::Open(const std::string& path) {
  path_ = path;
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK)
    return Fail("cannot open");
  // A log-in reads a row or two: no lookaside of 120 KB in each of a hundred
  // log-in processes.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 0, 0);
  sqlite3_busy_timeout(db_, kBusyMillis);
  // WAL: readers never wait for a writer; FULL: a registration that was answered
  // survives a crash of the machine.
  return Run("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
}

bool Accounts::OpenAside(const std::string& path) {
  path_ = path;
  aside_ = true;
  User none;
  return Aside([](Accounts&, User&) { return Result::kOk; }, none) == Result::kOk;
}

Accounts::Result Accounts::Aside(const std::function<Result(Accounts&, User&)>& use, User& user) {
  // The answer's fields, one a line; the error last, as it is.
  auto answer = host::Aside([&] {
    Accounts own;
    User found;
    Result r = own.Open(path_) ? use(own, found) : Result::kFailed;
    return std::to_string(static_cast<int>(r)) + '\n' + std::to_string(found.record) + '\n' +
           found.name + '\n' + found.hash + '\n' + own.error_;
  });
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (int i = 0; answer && i < 4; ++i) {
    std::size_t nl = answer->find('\n', at);
    if (nl == std::string::npos) break;
    fields.push_back(answer->substr(at, nl - at));
    at = nl + 1;
  }
  if (fields.size() != 4) {
    error_ = "cannot read " + path_ + ": its reader failed";
    return Result::kFailed;
  }
  error_ = answer->substr(at);
  auto r = static_cast<Result>(std::atoi(fields[0].c_str()));
  if (r == Result::kOk && !fields[2].empty())
    user = User{fields[2], fields[3], std::atoll(fields[1].c_str())};
  return r;
}

void Accounts::Quietly(const std::function<void(Accounts&)>& use) {
  User none;
  Aside([&](Accounts& a, User&) { return use(a), Result::kOk; }, none);
}

Accounts::Result Accounts::Find(const std::string& name, User& user) {
  if (aside_) return Aside([&](Accounts& a, User& u) { return a.Find(name, u); }, user);
  Statement s(db_, "SELECT id, name, hash FROM accounts WHERE name = ?");
  if (!s.Ok()) return Fail("cannot read"), Result::kFailed;
  int rc = s.Text(1, name).Step();
  if (rc == SQLITE_DONE) return Result::kNone;
  if (rc != SQLITE_ROW) return Fail("cannot read"), Result::kFailed;
  user = User{s.ColumnText(1), s.ColumnText(2), s.ColumnInt(0)};
  return Result::kOk;
}

Accounts::Result Accounts::Add(const std::string& name, const std::string& hash,
                               const std::string& addressKey, User& user) {
  if (aside_)
    return Aside([&](Accounts& a, User& u) { return a.Add(name, hash, addressKey, u); }, user);
  // IMMEDIATE: the count of this address's registrations and the insert are one step.
  if (!Run("BEGIN IMMEDIATE")) return Result::kFailed;
  auto rollback = [&](Result r) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return r;
  };
  long long now = WallSeconds();
  User existing;
  Result found = Find(name, existing);
  if (found == Result::kFailed) return rollback(Result::kFailed);
  if (found == Result::kOk) return rollback(Result::kTaken);
  if (Result may = MayAdd(addressKey); may != Result::kOk) return rollback(may);
  Statement add(db_, "INSERT INTO accounts (name, hash, created) VALUES (?, ?, ?)");
  if (add.Text(1, name).Text(2, hash).Int(3, now).Step() != SQLITE_DONE)
    return Fail("cannot write"), rollback(Result::kFailed);
  long long id = sqlite3_last_insert_rowid(db_);
  if (!addressKey.empty()) {
    Statement note(db_, "INSERT INTO registrations (address, at) VALUES (?, ?)");
    Statement old(db_, "DELETE FROM registrations WHERE at <= ?");
    if (note.Text(1, addressKey).Int(2, now).Step() != SQLITE_DONE ||
        old.Int(1, now - 3600).Step() != SQLITE_DONE)
      return Fail("cannot write"), rollback(Result::kFailed);
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    return Fail("cannot write"), rollback(Result::kFailed);
  user = User{name, hash, id};
  return Result::kOk;
}

Accounts::Result Accounts::MayAdd(const std::string& addressKey) {
  User none;
  if (aside_) return Aside([&](Accounts& a, User&) { return a.MayAdd(addressKey); }, none);
  if (addressKey.empty()) return Result::kOk;
  Statement count(db_, "SELECT count(*) FROM registrations WHERE address = ? AND at > ?");
  if (count.Text(1, addressKey).Int(2, WallSeconds() - 3600).Step() != SQLITE_ROW)
    return Fail("cannot read"), Result::kFailed;
  return count.ColumnInt(0) >= kRegistrationsPerHour ? Result::kTooMany : Result::kOk;
}

void Accounts::LoggedIn(const std::string& name) {
  if (aside_) return Quietly([&](Accounts& a) { a.LoggedIn(name); });
  Statement s(db_, "UPDATE accounts SET last_login = ?, failures = 0 WHERE name = ?");
  s.Int(1, WallSeconds()).Text(2, name).Step();
}

void Accounts::WrongPassword(const std::string& name) {
  if (aside_) return Quietly([&](Accounts& a) { a.WrongPassword(name); });
  Statement s(db_, "UPDATE accounts SET failures = failures + 1 WHERE name = ?");
  s.Text(1, name).Step();
}

Accounts::Result Accounts::SetPassword(const std::string& name, const std::string& hash) {
  Statement s(db_, "UPDATE accounts SET hash = ?, failures = 0 WHERE name = ?");
  if (s.Text(1, hash).Text(2, name).Step() != SQLITE_DONE)
    return Fail("cannot write"), Result::kFailed;
  return sqlite3_changes(db_) ? Result::kOk : Result::kNone;
}

Accounts::Result Accounts::Remove(const std::string& name) {
  Statement s(db_, "DELETE FROM accounts WHERE name = ?");
  if (s.Text(1, name).Step() != SQLITE_DONE) return Fail("cannot write"), Result::kFailed;
  return sqlite3_changes(db_) ? Result::kOk : Result::kNone;
}

bool Accounts::List(std::vector<AccountRow>& rows) {
  rows.clear();
  Statement s(db_,
              "SELECT name, created, last_login, failures FROM accounts ORDER BY name COLLATE "
              "NOCASE");
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW)
    rows.push_back(
        {s.ColumnText(0), s.ColumnInt(1), s.ColumnInt(2), static_cast<int>(s.ColumnInt(3))});
  return rc == SQLITE_DONE || Fail("cannot read");
}

bool PrepareAccounts(const std::string& path, const std::string& usersFile, std::string& error,
                     std::vector<std::string>& notes, FileOwner owner) {
  // Before SQLite's first use, so every log-in process forked later has it: no bulk
  // page cache of 20 pages made ahead in each of a hundred log-ins (a row or two is read).
  static bool configured = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
  (void)configured;
  if (NetworkFileSystem(FolderOf(path))) {
    error = path +
            " is on a network file system, where SQLite's locks cannot be trusted: "
            "keep it on a local disk";
    return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = "cannot look at " + path + ": " + std::strerror(errno);
      return false;
    }
    // Made here so that it is the host's alone from the start; SQLite gives its
    // WAL and shared-memory files the same mode and, run as root, the same owner.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || fchown(fd, owner.uid, owner.gid) != 0) {
      error = "cannot make " + path + ": " + std::strerror(errno);
      if (fd >= 0) close(fd), unlink(path.c_str());
      return false;
    }
    fchmod(fd, 0600);
    close(fd);
  } else if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    return false;
  } else if (st.st_mode & 077) {
    error = path + " is open to others (mode " + std::to_string((st.st_mode >> 6) & 7) +
            std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
            "): chmod 600 " + path;
    return false;
  }

  sqlite3* db = nullptr;
  auto fail = [&](const std::string& what) {
    error = what + " " + path + ": " + (db ? sqlite3_errmsg(db) : "no database");
    sqlite3_close(db);
    return false;
  };
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK)
    return fail("cannot open");
  sqlite3_busy_timeout(db, kBusyMillis);
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                   nullptr) != SQLITE_OK ||
      sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("cannot set up");

  // The older text list, taken over once.
  std::string text;
  if (usersFile.empty() || access(usersFile.c_str(), F_OK) != 0) {
    sqlite3_close(db);
    return true;
  }
  if (int code = ReadWholeFile(usersFile, text)) {
    error = "cannot read " + usersFile + " (" + std::to_string(code) + ")";
    sqlite3_close(db);
    return false;
  }
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("cannot write");
  int taken = 0, lineNo = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto u = ParseUserLine(line, lineNo);
    if (!u) continue;
    std::string name = StoredName(u->name);
    Statement same(db, "SELECT hash FROM accounts WHERE name = ?");
    int rc = same.Text(1, name).Step();
    if (rc == SQLITE_ROW) {
      // Taken over before (a start that stopped before the rename) or a second
      // spelling of one name: the first stays.
      if (same.ColumnText(0) != u->hash)
        notes.push_back(usersFile + " line " + std::to_string(lineNo) + ": \"" + u->name +
                        "\" is the same name as an earlier one and was left out");
      continue;
    }
    Statement add(db, "INSERT INTO accounts (name, hash, created) VALUES (?, ?, ?)");
    if (add.Text(1, name).Text(2, u->hash).Int(3, WallSeconds()).Step() != SQLITE_DONE) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail("cannot write");
    }
    ++taken;
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail("cannot write");
  }
  sqlite3_close(db);
  std::string kept = usersFile + ".old";
  if (rename(usersFile.c_str(), kept.c_str()) != 0) {
    error = "cannot rename " + usersFile + " to " + kept + ": " + std::strerror(errno);
    return false;
  }
  notes.push_back(std::to_string(taken) + " callers taken over from " + usersFile + ", kept as " +
                  kept);
  return true;
}

}  // namespace kvl::host
