// kvlhost's accounts in SQLite (KVLHOST.DB in the door folder): a row a caller, the
// name as KVL.SCO stores it the key, so that a log-in reads one row and a new caller
// adds one. WAL and a busy time-out let every log-in and several hosts use it at once.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "host/users.h"

namespace kvl::host {

constexpr int kRegistrationsPerHour = 3;  // new callers from one address

struct AccountRow {
  std::string name;
  long long created = 0, lastLogIn = 0;  // seconds since 1970; 0: never
  int failures = 0;                      // wrong passwords since the last log-in
};

class Accounts {
 public:
  Accounts() = default;
  ~Accounts();
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // An existing database (made by PrepareAccounts); false with Error() set.
  bool Open(const std::string& path);
  // The same, but each use below runs in a child process of its own that opens the
  // database, does it and ends: a log-in process waiting its turn keeps none of
  // SQLite's memory (a hundred of them may wait at once).
  bool OpenAside(const std::string& path);
  const std::string& Error() const { return error_; }

  enum class Result { kOk, kNone, kTaken, kTooMany, kFailed };
  // The account whose name equals `name` ignoring letter case.
  Result Find(const std::string& name, User& user);
  // A new account, unless the name is taken by now or `addressKey` has added
  // kRegistrationsPerHour in the last hour (an empty key is never counted).
  Result Add(const std::string& name, const std::string& hash, const std::string& addressKey,
             User& user);
  // Whether `addressKey` may add one more now (asked before a password is chosen).
  Result MayAdd(const std::string& addressKey);
  void LoggedIn(const std::string& name);
  void WrongPassword(const std::string& name);
  Result SetPassword(const std::string& name, const std::string& hash);
  Result Remove(const std::string& name);
  bool List(std::vector<AccountRow>& rows);

 private:
  bool Run(const char* sql);
  bool Fail(const char* what);
  Result Aside(const std::function<Result(Accounts&, User&)>& use, User& user);
  // The same for a use whose outcome only its own error would tell (none is kept).
  void Quietly(const std::function<void(Accounts&)>& use);
  sqlite3* db_ = nullptr;
  bool aside_ = false;
  std::string path_, error_;
};

// Who a file the host makes belongs to: started as root, the account it will run
// as, so that the host can still read the file after giving root up; -1: unchanged.
struct FileOwner {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// At the host's start: refuses a database that is not a regular file, is readable
// by others, or lies on a network file system; makes a new one (mode 0600, `owner`'s); takes
// over `usersFile` (the older text list) once, keeping it as usersFile.old. What the
// sysop should hear goes to `notes`. False with `error` set.
bool PrepareAccounts(const std::string& path, const std::string& usersFile, std::string& error,
                     std::vector<std::string>& notes, FileOwner owner = {});

}  // namespace kvl::host
