// The users file, the node files, the node table, failures by address, the log.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "host/log.h"
#include "host/nodes.h"
#include "host/users.h"
#include "tests/posix/temp_dir.h"

namespace kvl::host {
namespace {

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UsersFileTest, AddsKeepOtherLinesAndReplaceTheFileWhole) {
  testing::TempDir dir;
  UsersFile users(dir / "KVLHOST.USR");
  std::optional<User> found;
  ASSERT_TRUE(users.Find("anyone", found)) << "a missing file is no caller yet";
  EXPECT_FALSE(found);

  const std::string hash = HashPassword("secret1", HashCost::Least());
  User u;
  ASSERT_EQ(users.Add("Jane Caller", hash, u), UsersFile::AddResult::kAdded);
  // A line the sysop garbled by hand is kept as it is, and matches nothing.
  std::string text = testing::ReadAll(users.Path()) + "garbled line\nBob\tnot-a-hash\n";
  dir.Write("KVLHOST.USR", text);
  chmod(users.Path().c_str(), 0644);
  ASSERT_EQ(users.Add("Bob", hash, u), UsersFile::AddResult::kAdded);
  EXPECT_EQ(u.record, 5);
  EXPECT_EQ(testing::ReadAll(users.Path()), text + "Bob\t" + hash + "\n");
  EXPECT_EQ(users.Add("BOB", hash, u), UsersFile::AddResult::kTaken);
  EXPECT_EQ(u.name, "Bob");

  struct stat st;
  ASSERT_EQ(stat(users.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by its owner only, whatever it was";
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"KVLHOST.USR", "KVLHOST.USR.LCK"}));

  ASSERT_TRUE(users.Find("jane CALLER", found));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Jane Caller");
  EXPECT_EQ(found->record, 2);
}

TEST(UsersFileTest, FailuresAreReportedAndLeaveTheFileAsItWas) {
  testing::TempDir dir;
  UsersFile users(dir / "KVLHOST.USR");
  User u;
  ASSERT_EQ(users.Add("Jane", HashPassword("secret1", HashCost::Least()), u),
            UsersFile::AddResult::kAdded);
  std::string before = testing::ReadAll(users.Path());
  if (geteuid() != 0) {
    chmod(users.Path().c_str(), 0);
    std::optional<User> found;
    EXPECT_FALSE(users.Find("Jane", found)) << "an unreadable file is no empty one";
    chmod(users.Path().c_str(), 0600);
    chmod(dir.path().c_str(), 0500);
    std::string error;
    EXPECT_EQ(users.Add("Bob", "$argon2id$x", u, &error), UsersFile::AddResult::kFailed);
    EXPECT_NE(error.find("KVLHOST.USR"), std::string::npos) << error;
    chmod(dir.path().c_str(), 0700);
  }
  EXPECT_EQ(testing::ReadAll(users.Path()), before);
}

TEST(UsersFileTest, NamesAndLines) {
  EXPECT_TRUE(ValidName("J"));
  EXPECT_TRUE(ValidName(std::string(kNameMax, 'x')));
  EXPECT_TRUE(ValidName("Jane \"JJ\" O'Caller, 3rd"));
  for (const char* bad : {"", " Jane", "Jane ", "Ja\tne", "Ja\x1bne", "Jos\xc3\xa9"})
    EXPECT_FALSE(ValidName(bad)) << bad;
  EXPECT_FALSE(ValidName(std::string(kNameMax + 1, 'x')));
  EXPECT_TRUE(SameName("Jane Caller", "jANE cALLER"));
  EXPECT_FALSE(SameName("Jane", "Jane "));
  EXPECT_FALSE(ParseUserLine("# a comment\t$argon2id$", 1));
  EXPECT_FALSE(ParseUserLine("Jane $argon2id$", 1));
  ASSERT_TRUE(ParseUserLine("Jane\t$argon2id$v=19$rest", 3));
  EXPECT_EQ(ParseUserLine("Jane\t$argon2id$v=19$rest", 3)->record, 3);
}

TEST(NodeTableTest, TheLowestFreeNodeUntilAllAreBusy) {
  NodeTable nodes(3);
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
}

TEST(FailureLogTest, FiveFailuresInTenMinutesWaitAMinute) {
  FailureLog log;
  const std::string a = "192.0.2.1", b = "192.0.2.2";
  for (double t : {0.0, 100.0, 200.0, 300.0}) log.Note(a, t);
  EXPECT_FALSE(log.Refused(a, 301));
  log.Note(a, 400);
  EXPECT_TRUE(log.AtLimit(a, 400));
  EXPECT_TRUE(log.Refused(a, 400));
  EXPECT_TRUE(log.Refused(a, 459));
  EXPECT_FALSE(log.Refused(b, 400)) << "another address is not held";
  EXPECT_FALSE(log.Refused(a, 460)) << "a minute after the fifth";
  log.Note(a, 500);  // the first has left the ten minutes by 600: still five
  EXPECT_TRUE(log.Refused(a, 501));
  EXPECT_FALSE(log.Refused(a, 560));
  EXPECT_FALSE(log.AtLimit(a, 700)) << "failures older than ten minutes are forgotten";
  // Spread thinly, failures never add up.
  FailureLog slow;
  for (int i = 0; i < 20; ++i) slow.Note(a, i * 200.0);
  EXPECT_FALSE(slow.Refused(a, 19 * 200.0));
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

}  // namespace
}  // namespace kvl::host
