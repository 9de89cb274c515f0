// The account store, names and passwords, the limits, the node files and table, the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/accounts.h"
#include "host/address.h"
#include "host/limits.h"
#include "host/log.h"
#include "host/nodes.h"
#include "host/users.h"
#include "tests/posix/temp_dir.h"

namespace kvl::host {
namespace {

// A fresh database in `dir`, open.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : path(dir / "KVLHOST.DB") {}
  void SetUp() override {
    std::string error;
    std::vector<std::string> notes;
    ASSERT_TRUE(PrepareAccounts(path, "", error, notes)) << error;
    ASSERT_TRUE(accounts.Open(path)) << accounts.Error();
  }
  // PRAGMA integrity_check's answer and the number of accounts, on a connection of its own.
  std::pair<std::string, int> Check() {
    sqlite3* db = nullptr;
    std::string result = "no database";
    int rows = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
      if (sqlite3_step(s) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      sqlite3_finalize(s);
      sqlite3_prepare_v2(db, "SELECT count(*) FROM accounts", -1, &s, nullptr);
      if (sqlite3_step(s) == SQLITE_ROW) rows = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return {result, rows};
  }

  testing::TempDir dir;
  std::string path;
  Accounts accounts;
  const std::string hash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA";
};

TEST_F(StoreTest, ARowACallerFoundInAnyCaseAndRegistrationsCountedByAddress) {
  User u;
  ASSERT_EQ(accounts.Add("Jane Caller", hash, "192.0.2.1", u), Accounts::Result::kOk);
  EXPECT_EQ(u.record, 1);
  EXPECT_EQ(accounts.Add("JANE caller", hash, "192.0.2.9", u), Accounts::Result::kTaken);
  ASSERT_EQ(accounts.Find("jane CALLER", u), Accounts::Result::kOk);
  EXPECT_EQ(u.name, "Jane Caller");
  EXPECT_EQ(u.hash, hash);
  EXPECT_EQ(accounts.Find("Jane", u), Accounts::Result::kNone);
  // Three an hour from one address; another address, or none (the sysop), is not held.
  EXPECT_EQ(accounts.Add("Two", hash, "192.0.2.1", u), Accounts::Result::kOk);
  EXPECT_EQ(accounts.Add("Three", hash, "192.0.2.1", u), Accounts::Result::kOk);
  EXPECT_EQ(accounts.Add("Four", hash, "192.0.2.1", u), Accounts::Result::kTooMany);
  EXPECT_EQ(accounts.Add("Four", hash, "2001:db8::/64", u), Accounts::Result::kOk);
  EXPECT_EQ(accounts.Add("Five", hash, "", u), Accounts::Result::kOk);
  EXPECT_EQ(accounts.Find("Four", u), Accounts::Result::kOk);
  EXPECT_EQ(u.record, 4);

  accounts.WrongPassword("Two");
  accounts.WrongPassword("two");
  std::vector<AccountRow> rows;
  ASSERT_TRUE(accounts.List(rows));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[4].name, "Two");
  EXPECT_EQ(rows[4].failures, 2);
  EXPECT_EQ(rows[4].lastLogIn, 0);
  accounts.LoggedIn("Two");
  ASSERT_TRUE(accounts.List(rows));
  EXPECT_EQ(rows[4].failures, 0);
  EXPECT_GT(rows[4].lastLogIn, 0);

  EXPECT_EQ(accounts.SetPassword("three", "$argon2id$new"), Accounts::Result::kOk);
  ASSERT_EQ(accounts.Find("Three", u), Accounts::Result::kOk);
  EXPECT_EQ(u.hash, "$argon2id$new");
  EXPECT_EQ(accounts.SetPassword("Nobody", hash), Accounts::Result::kNone);
  EXPECT_EQ(accounts.Remove("FIVE"), Accounts::Result::kOk);
  EXPECT_EQ(accounts.Remove("Five"), Accounts::Result::kNone);
  EXPECT_EQ(Check(), (std::pair<std::string, int>{"ok", 4}));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, AnOddDatabaseIsRefusedAtTheStart) {
  std::string error;
  std::vector<std::string> notes;
  ASSERT_EQ(mkfifo((dir / "FIFO.DB").c_str(), 0600), 0);
  dir.MakeDir("FOLDER.DB");
  dir.Write("OPEN.DB", "");
  chmod((dir / "OPEN.DB").c_str(), 0644);
  const std::pair<const char*, const char*> cases[] = {
      {"FIFO.DB", "is not a regular file"},
      {"FOLDER.DB", "is not a regular file"},
      {"OPEN.DB", "is open to others (mode 644)"},
  };
  for (const auto& [name, why] : cases) {
    error.clear();
    EXPECT_FALSE(PrepareAccounts(dir / name, "", error, notes)) << name;
    EXPECT_NE(error.find(why), std::string::npos) << name << ": " << error;
  }
}

TEST_F(StoreTest, AnOlderUsersFileIsTakenOverOnceAndKept) {
  // CR LF lines, a comment, a garbled line, and a second spelling of one name.
  const std::string h1 = hash + "1", h2 = hash + "2", h3 = hash + "3";
  dir.Write("KVLHOST.USR", "# kvlhost callers\r\nBob\"s\t" + h1 + "\r\nno tab here\r\n" +
                               "bob's\t" + h2 + "\r\nJane\t" + h3 + "\r\n");
  std::string db2 = dir / "NEW.DB", error;
  std::vector<std::string> notes;
  ASSERT_TRUE(PrepareAccounts(db2, dir / "KVLHOST.USR", error, notes)) << error;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0].find("line 4: \"bob's\" is the same name as an earlier one"),
            std::string::npos)
      << notes[0];
  EXPECT_NE(notes[1].find("2 callers taken over"), std::string::npos) << notes[1];
  EXPECT_FALSE(std::filesystem::exists(dir / "KVLHOST.USR"));
  EXPECT_TRUE(std::filesystem::exists(dir / "KVLHOST.USR.old"));
  Accounts taken;
  ASSERT_TRUE(taken.Open(db2));
  User u;
  ASSERT_EQ(taken.Find("BOB'S", u), Accounts::Result::kOk);
  EXPECT_EQ(u.name, "Bob's");
  EXPECT_EQ(u.hash, h1);
  ASSERT_EQ(taken.Find("jane", u), Accounts::Result::kOk);
  EXPECT_EQ(u.hash, h3);
  // A second start finds nothing more to take over.
  notes.clear();
  ASSERT_TRUE(PrepareAccounts(db2, dir / "KVLHOST.USR", error, notes)) << error;
  EXPECT_TRUE(notes.empty());
}

// A child adding callers until it is killed, or until its file size limit makes
// every write fail: either way the database stays whole, with every row it was
// told was stored.
TEST_F(StoreTest, AKillMidRegistrationAndAFullDiskLeaveTheDatabaseWhole) {
  for (bool fullDisk : {false, true}) {
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      if (fullDisk) {
        // Writes past the limit fail with EFBIG, as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // Room for a few rows beyond the largest of the files as they stand.
        off_t largest = 0;
        for (const std::string& file : {path, path + "-wal"}) {
          struct stat st;
          if (stat(file.c_str(), &st) == 0) largest = std::max(largest, st.st_size);
        }
        rlimit limit{static_cast<rlim_t>(largest + 64 * 1024),
                     static_cast<rlim_t>(largest + 64 * 1024)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      Accounts child;
      if (!child.Open(path)) _exit(2);
      std::string pad(300, 'x');
      for (int i = 0;; ++i) {
        User u;
        auto r = child.Add((fullDisk ? "Full " : "Kill ") + std::to_string(i), hash + pad, "", u);
        if (r != Accounts::Result::kOk) _exit(r == Accounts::Result::kFailed ? 0 : 3);
        char one = 1;
        if (write(report[1], &one, 1) != 1) _exit(4);
      }
    }
    close(report[1]);
    int told = 0;
    char buf[64];
    ssize_t n;
    // Killed once a few hundred rows are in, in the middle of one more.
    while ((n = read(report[0], buf, sizeof buf)) > 0) {
      told += static_cast<int>(n);
      if (!fullDisk && told >= 300) {
        kill(pid, SIGKILL);
        break;
      }
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (fullDisk) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_GT(told, 0) << "no row fitted before the disk was full";
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
    }
    auto [integrity, rows] = Check();
    EXPECT_EQ(integrity, "ok") << (fullDisk ? "full disk" : "kill -9");
    std::vector<AccountRow> list;
    ASSERT_TRUE(accounts.List(list)) << accounts.Error();
    int mine = 0;
    for (const auto& r : list) mine += r.name.rfind(fullDisk ? "Full " : "Kill ", 0) == 0;
    EXPECT_GE(mine, told) << "a row answered as stored is gone";
    EXPECT_LE(mine, told + 1);
    // And the database takes new rows afterwards.
    User u;
    EXPECT_EQ(accounts.Add(fullDisk ? "After Full" : "After Kill", hash, "", u),
              Accounts::Result::kOk)
        << accounts.Error();
  }
}

TEST(NamesTest, WhatNewCallersMayChooseAndWhatMatches) {
  const std::pair<const char*, bool> names[] = {
      {"Jo", true},         {"Jane O'Caller-Smith", true},
      {"j.r._bob 2", true}, {"J", false},
      {" Jane", false},     {"Jane ", false},
      {"#Jane", false},     {"Bob\"s", false},
      {"Jane\tC", false},   {"Jan\xc3\xa9", false},
      {"a,b", false},       {"x@y", false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(NewNameAllowed(name), ok) << name;
  EXPECT_TRUE(NewNameAllowed(std::string(kNameMax, 'x')));
  EXPECT_FALSE(NewNameAllowed(std::string(kNameMax + 1, 'x')));
  // Taken over from an older list: any printable name logs in.
  EXPECT_TRUE(ValidName("J"));
  EXPECT_TRUE(ValidName("Jane \"JJ\" O'Caller, 3rd"));
  for (const char* bad : {"", " J", "J ", "J\x01", "J\x7f"}) EXPECT_FALSE(ValidName(bad)) << bad;
  EXPECT_TRUE(SameName("Jane Caller", "jANE cALLER"));
  EXPECT_FALSE(SameName("Jane", "Jane "));
  EXPECT_EQ(NameKey("Bob's PLACE"), "bob's place");
  for (const char* common : {"password", "PassWord1", "12345678", "qwertyuiop"})
    EXPECT_TRUE(CommonPassword(common)) << common;
  for (const char* fine : {"goblet42", "Korvalo is fun"}) EXPECT_FALSE(CommonPassword(fine));
  EXPECT_FALSE(ParseUserLine("# a comment\t$argon2id$", 1));
  EXPECT_FALSE(ParseUserLine("Jane $argon2id$", 1));
  ASSERT_TRUE(ParseUserLine("Jane\t$argon2id$v=19$rest", 3));
  EXPECT_EQ(ParseUserLine("Jane\t$argon2id$v=19$rest", 3)->record, 3);
}

TEST(NamesTest, AddressKeysCountIPv4OneByOneAndIPv6ByItsSixtyFour) {
  const std::pair<const char*, const char*> keys[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"::FFFF:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, key] : keys) EXPECT_EQ(AddressKey(address), key) << address;
}

TEST(NodeTableTest, TheLowestFreeNodeOfItsRangeThatNoHostOnTheFolderHolds) {
  testing::TempDir dir;
  testing::InDir in(dir.path());
  NodeTable nodes(1, 3);
  EXPECT_EQ(nodes.Take(), 1);
  EXPECT_EQ(nodes.Take(), 2);
  EXPECT_EQ(nodes.Take(), 3);
  EXPECT_EQ(nodes.Take(), std::nullopt);
  nodes.Release(2);
  nodes.Release(7);  // no such node: nothing
  EXPECT_EQ(nodes.Take(), 2);
  nodes.Release(1);
  nodes.Release(3);
  EXPECT_EQ(nodes.Take(), 1);
  EXPECT_EQ(nodes.Take(), 3);

  // A second host on the folder: what the first holds is busy there too.
  NodeTable other(2, 5);
  EXPECT_EQ(other.Take(), 4);
  nodes.Release(2);
  EXPECT_EQ(other.Take(), 2);
  // A call's own hold outlives its host's: the node stays busy while the door runs.
  nodes.Release(3);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t door = fork();
  if (door == 0) {
    close(ready[0]);
    if (!HoldNodeForTheCall(3) || write(ready[1], "h", 1) != 1) _exit(1);
    pause();  // the door, holding what it inherited
    _exit(0);
  }
  ASSERT_GT(door, 0);
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1) << "the call could not hold its node";
  close(ready[0]);
  NodeTable probe(3, 3);
  EXPECT_EQ(other.Take(), 5);
  EXPECT_EQ(probe.Take(), std::nullopt) << "the door's node taken again";
  kill(door, SIGKILL);
  int status = 0;
  waitpid(door, &status, 0);
  EXPECT_EQ(probe.Take(), 3);
  EXPECT_TRUE(std::ifstream("NODE3/NODE.LCK").good());
}

TEST(LimitsTest, WaitsDoubleFromOneSecondToThirtyAfterTheLastWrongTry) {
  const std::pair<int, double> backoff[] = {{0, 0}, {1, 1},  {2, 2},  {3, 4},
                                            {4, 8}, {5, 16}, {6, 30}, {40, 30}};
  for (const auto& [count, seconds] : backoff) EXPECT_EQ(BackoffSeconds(count), seconds) << count;

  Throttle names(0, 900);
  const std::string jane = "jane", bob = "bob";
  EXPECT_EQ(names.Wait(jane, 100), 0);
  names.Wrong(jane, 100);
  EXPECT_EQ(names.Wait(jane, 100), 1);
  EXPECT_EQ(names.Wait(jane, 100.5), 0.5);
  EXPECT_EQ(names.Wait(jane, 101), 0);
  names.Wrong(jane, 101);
  names.Wrong(jane, 103);
  EXPECT_EQ(names.Wait(jane, 103), 4) << "the third wrong try";
  EXPECT_EQ(names.Wait(bob, 103), 0) << "another name is not held";
  for (int i = 0; i < 10; ++i) names.Wrong(jane, 110);
  EXPECT_EQ(names.Wait(jane, 110), 30);
  names.Forget(jane);  // the right password
  EXPECT_EQ(names.Wait(jane, 110), 0);
  names.Wrong(jane, 200);
  EXPECT_EQ(names.Wait(jane, 1100.5), 0);
  EXPECT_EQ(names.Keys(), 0u) << "tries older than the window are forgotten";

  // An address: ten wrong passwords in ten minutes are free, the eleventh on waits.
  Throttle addresses(10, 600);
  for (int i = 0; i < 10; ++i) addresses.Wrong("192.0.2.1", 10.0 * i);
  EXPECT_EQ(addresses.Wait("192.0.2.1", 90), 0);
  addresses.Wrong("192.0.2.1", 100);
  EXPECT_EQ(addresses.Wait("192.0.2.1", 100), 1);
  addresses.Wrong("192.0.2.1", 101);
  EXPECT_EQ(addresses.Wait("192.0.2.1", 101), 2);
  // By 605 the first has left the ten minutes: eleven are in it again.
  EXPECT_EQ(addresses.Wait("192.0.2.1", 605.5), 0);
  addresses.Wrong("192.0.2.1", 606);
  EXPECT_EQ(addresses.Wait("192.0.2.1", 606), 2);
}
TEST(NodeFilesTest, Door32SysAndTheNodesConfig) {
  NodeCall call{2, 3, "Jane Caller", 7, 45};
  EXPECT_EQ(Door32Sys(call),
            "2\r\n3\r\n115200\r\nkvlhost\r\n7\r\nJane Caller\r\nJane Caller\r\n10\r\n45\r\n"
            "1\r\n2\r\n");
  const std::string drop = "NODE2/DOOR32.SYS";
  EXPECT_EQ(NodeConfig("2\r\nMy Board\r\nSam\r\nSysop\r\nC:\\BBS\\DOOR.SYS\r\nNO\r\n"
                       "C:\\B\\B.SCR\r\nC:\\B\\B.BBS\r\n\r\n",
                       drop),
            "2\r\nMy Board\r\nSam\r\nSysop\r\nNODE2/DOOR32.SYS\r\nNO\r\nC:\\B\\B.SCR\r\n"
            "C:\\B\\B.BBS\r\n\r\n");
  EXPECT_EQ(NodeConfig("2\nB\nS\nS\nx\nNO\n", drop), "2\nB\nS\nS\nNODE2/DOOR32.SYS\nNO\n");
  EXPECT_EQ(NodeConfig("2\r\nB\r\nS\r\nS\r\nx", drop), "2\r\nB\r\nS\r\nS\r\nNODE2/DOOR32.SYS");
  EXPECT_EQ(NodeConfig("", drop), "2\r\nkvlhost\r\n\r\n\r\nNODE2/DOOR32.SYS\r\nNO\r\n\r\n\r\n\r\n");

  testing::TempDir dir;
  testing::InDir in(dir.path());
  dir.Write("KVL.CFG", "2\r\nMy Board\r\nSam\r\nSysop\r\nDOOR.SYS\r\nNO\r\n\r\n\r\n\r\n");
  std::string error;
  EXPECT_EQ(WriteNodeFiles(call, "KVL.CFG", error), "NODE2/KVL.CFG") << error;
  EXPECT_EQ(testing::ReadAll(dir / "NODE2/DOOR32.SYS"), Door32Sys(call));
  EXPECT_EQ(testing::ReadAll(dir / "NODE2/KVL.CFG"),
            "2\r\nMy Board\r\nSam\r\nSysop\r\nNODE2/DOOR32.SYS\r\nNO\r\n\r\n\r\n\r\n");
  dir.Write("NODE3", "a file where the folder belongs");
  call.node = 3;
  EXPECT_EQ(WriteNodeFiles(call, "KVL.CFG", error), "");
  EXPECT_NE(error.find("NODE3"), std::string::npos) << error;
}

TEST(LogTest, CallersBytesNeverReachTheLogRaw) {
  EXPECT_EQ(Quoted("Jane"), "\"Jane\"");
  EXPECT_EQ(Quoted(std::string("a\"b\\c\x1b[2J\r\n\xff\x00", 13)),
            "\"a\\\"b\\\\c\\x1b[2J\\x0d\\x0a\\xff\\x00\"");
  LogEvent e{.event = "end",
             .peer = "127.0.0.1:4000",
             .node = 2,
             .name =
                 "J\x07"
                 "ane",
             .how = "door-ended",
             .status = "0",
             .detail = "x y"};
  EXPECT_EQ(FormatLog(e, "2026-12-23 20:00:00"),
            "2026-12-23 20:00:00 event=end peer=127.0.0.1:4000 node=2 name=\"J\\x07ane\" "
            "how=door-ended status=0 detail=\"x y\"\n");
  EXPECT_EQ(FormatLog({.event = "bad word\n"}, "t"), "t event=\"bad word\\x0a\"\n");
}

// The folded lines as the host writes them on standard error (caught in a file).
TEST(LogTest, RepeatedEventsFromAnAddressAreOneLineAMinute) {
  testing::TempDir dir;
  std::string path = dir / "log";
  int saved = dup(2);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 2);
  FoldedLog log;
  for (int i = 0; i < 1234; ++i)
    log.Write({.event = "connect", .peer = "192.0.2.1:4000"}, "192.0.2.1", 100 + i * 0.01);
  log.Write({.event = "connect", .peer = "192.0.2.2:4000"}, "192.0.2.2", 110);
  log.Write({.event = "end", .how = "gave-up-slot"}, "192.0.2.1", 110);
  log.Write({.event = "end", .how = "log-in-timed-out"}, "192.0.2.1", 110);
  log.Write({.event = "end", .how = "log-in-timed-out"}, "192.0.2.1", 111);
  double next = log.Flush(159);
  log.Flush(171);
  log.Write({.event = "connect", .peer = "192.0.2.1:4001"}, "192.0.2.1", 172);  // a new minute
  dup2(saved, 2);
  close(saved);
  close(file);
  EXPECT_EQ(next, 160);
  std::string text = testing::ReadAll(path);
  std::vector<std::string> events;
  for (std::size_t at = 0; (at = text.find(" event=", at)) != std::string::npos; ++at)
    events.push_back(text.substr(at + 7, text.find('\n', at) - at - 7));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "connect peer=192.0.2.1:4000",
                        "connect peer=192.0.2.2:4000",
                        "end how=gave-up-slot",
                        "end how=log-in-timed-out",
                        "connect peer=192.0.2.1 detail=\"1,233 more connect events from 192.0.2.1 "
                        "in the last minute\"",
                        "end peer=192.0.2.1 detail=\"1 more end how=log-in-timed-out events from "
                        "192.0.2.1 in the last minute\"",
                        "connect peer=192.0.2.1:4001",
                    }))
      << text;
  EXPECT_EQ(Thousands(1234567), "1,234,567");
  EXPECT_EQ(Thousands(12), "12");
}

}  // namespace
}  // namespace kvl::host
