#include "platform/posix/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/posix/posix_platform.h"
#include "tests/posix/temp_dir.h"

namespace kvl {
namespace {

using testing::ReadAll;
using testing::TempDir;

class FilesTest : public ::testing::Test {
 protected:
  std::unique_ptr<Platform> MakePlatform() {
    PosixOptions options;
    options.console = false;
    options.dosRoot = dir_.path();
    return MakePosixPlatform(options);
  }
  // Entries of the folder other than `keep`: left-over temporary files.
  std::vector<std::string> Others(const std::string& sub, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / sub))
      if (e.path().filename() != keep) names.push_back(e.path().filename());
    return names;
  }
  TempDir dir_;
  std::unique_ptr<Platform> p_ = MakePlatform();
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(FilesTest, ReplaceKeepsModeAndSwapsTheWholeFile) {
  dir_.MakeDir("Door");
  dir_.Write("Door/KVL.SCO", "old scores");
  chmod((dir_ / "Door/KVL.SCO").c_str(), 0640);
  int reader = open((dir_ / "Door/KVL.SCO").c_str(), O_RDONLY);

  ASSERT_EQ(p_->ReplaceFile("C:\\DOOR\\kvl.sco", "new scores"), 0);

  EXPECT_EQ(ReadAll(dir_ / "Door/KVL.SCO"), "new scores");
  EXPECT_EQ(ModeOf(dir_ / "Door/KVL.SCO"), 0640u);
  EXPECT_TRUE(Others("Door", "KVL.SCO").empty());
  // A reader that had the file open goes on reading the old one, whole.
  char buf[32] = {};
  EXPECT_EQ(read(reader, buf, sizeof buf), 10);
  EXPECT_STREQ(buf, "old scores");
  close(reader);
}

// Only a temporary file of a process long gone is taken away by a later save.
TEST_F(FilesTest, ReplaceClearsAwayTemporariesOfKilledSaves) {
  dir_.MakeDir("Door");
  dir_.Write("Door/KVL.SCO", "old");
  struct Temp {
    const char* name;
    bool old, removed;
  } temps[] = {
      {"KVL.SCO.999999999.tmp", true, true},    // no such process, an hour old
      {"KVL.SCO.999999998.tmp", false, false},  // no such process, but just written
      {"KVL.SCO.1.tmp", true, false},           // a process that is still there
      {"OTHER.SCO.999999999.tmp", true, false},
  };
  for (const Temp& t : temps) {
    dir_.Write(std::string("Door/") + t.name, "half");
    if (t.old) {
      timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      utimensat(AT_FDCWD, (dir_ / (std::string("Door/") + t.name)).c_str(), times, 0);
    }
  }
  ASSERT_EQ(p_->ReplaceFile(dir_ / "Door/KVL.SCO", "new"), 0);
  for (const Temp& t : temps)
    EXPECT_EQ(std::filesystem::exists(dir_ / (std::string("Door/") + t.name)), !t.removed)
        << t.name;
  EXPECT_EQ(ReadAll(dir_ / "Door/KVL.SCO"), "new");
}

TEST_F(FilesTest, ReplaceWritesThroughALinkAndKeepsTheLink) {
  dir_.MakeDir("real");
  dir_.Write("real/scores", "old");
  std::filesystem::create_symlink("real/scores", dir_ / "KVL.SCO");
  std::filesystem::create_symlink("real/bulletin", dir_ / "BULL.TXT");  // not there yet

  ASSERT_EQ(p_->ReplaceFile(dir_ / "KVL.SCO", "new"), 0);
  ASSERT_EQ(p_->ReplaceFile(dir_ / "BULL.TXT", "first"), 0);

  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "KVL.SCO"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "BULL.TXT"));
  EXPECT_EQ(ReadAll(dir_ / "real/scores"), "new");
  EXPECT_EQ(ReadAll(dir_ / "real/bulletin"), "first");
}

TEST_F(FilesTest, NewFileTakesTheUmask) {
  mode_t old = umask(027);
  EXPECT_EQ(p_->ReplaceFile(dir_ / "NEW.TXT", "x"), 0);
  EXPECT_EQ(p_->AppendFile(dir_ / "LOG.TXT", "x"), 0);
  umask(old);
  EXPECT_EQ(ModeOf(dir_ / "NEW.TXT"), 0640u);
  EXPECT_EQ(ModeOf(dir_ / "LOG.TXT"), 0640u);
}

TEST_F(FilesTest, FailedReplaceLeavesTheOldFileAndNoTemporary) {
  dir_.Write("KVL.SCO", "old");
  // A file size limit fails the write part way, as a full disk does, even for root.
  struct sigaction ignore {
  }, oldAction;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &oldAction);
  rlimit oldLimit;
  getrlimit(RLIMIT_FSIZE, &oldLimit);
  rlimit small = oldLimit;
  small.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &small);
  int code = p_->ReplaceFile(dir_ / "KVL.SCO", std::string(5000, 'x'));
  setrlimit(RLIMIT_FSIZE, &oldLimit);
  sigaction(SIGXFSZ, &oldAction, nullptr);

  EXPECT_EQ(code, fail::kDiskFull);
  EXPECT_EQ(ReadAll(dir_ / "KVL.SCO"), "old");
  EXPECT_TRUE(Others("", "KVL.SCO").empty());
  EXPECT_EQ(p_->ReplaceFile("C:\\NOSUCH\\KVL.SCO", "x"), fail::kPathNotFound);
}

TEST_F(FilesTest, ReadOnlyFolderRefusesWithoutLeavingATemporary) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  dir_.MakeDir("ro");
  dir_.Write("ro/KVL.SCO", "old");
  chmod((dir_ / "ro").c_str(), 0555);
  EXPECT_EQ(p_->ReplaceFile(dir_ / "ro/KVL.SCO", "new"), fail::kPermissionDenied);
  EXPECT_EQ(p_->AppendFile(dir_ / "ro/NEW.LOG", "new"), fail::kPermissionDenied);
  chmod((dir_ / "ro").c_str(), 0755);
  EXPECT_EQ(ReadAll(dir_ / "ro/KVL.SCO"), "old");
  EXPECT_TRUE(Others("ro", "KVL.SCO").empty());
}

TEST_F(FilesTest, ReadGivesTheWholeFileOrAFailureCode) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  dir_.Write("KVL.TXT", bytes);
  dir_.MakeDir("Folder");
  std::string content;
  ASSERT_EQ(p_->ReadFile("\\kvl.txt", content), 0);
  EXPECT_EQ(content, bytes);

  const std::pair<std::string, int> failures[] = {
      {"C:\\MISSING.TXT", fail::kFileNotFound},
      {"C:\\NOSUCH\\KVL.TXT", fail::kPathNotFound},
      {dir_ / "KVL.TXT/X", fail::kPathNotFound},
      {dir_ / "Folder", fail::kPathFileAccess},
      {dir_ / std::string(300, 'N'), fail::kBadFileName},
      {"", fail::kBadFileName},
  };
  for (const auto& [path, code] : failures) EXPECT_EQ(p_->ReadFile(path, content), code) << path;
}

TEST_F(FilesTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  // A wait would be for ever: an alarm turns it into a failed test instead.
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sigaction(SIGALRM, &sa, nullptr);
  alarm(5);
  ASSERT_EQ(mkfifo((dir_ / "KVL.SCO").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir_ / "KVL.SCO.LCK").c_str(), 0644), 0);
  std::string content;
  std::unique_ptr<FileLock> lock;
  EXPECT_EQ(p_->ReadFile("C:\\KVL.SCO", content), fail::kPathFileAccess);
  EXPECT_EQ(p_->LockFile("C:\\KVL.SCO.LCK", 0.1, lock), fail::kPathFileAccess);
  EXPECT_EQ(p_->ReadFile("/dev/null", content), fail::kPathFileAccess);
  EXPECT_EQ(p_->AppendFile("C:\\KVL.SCO", "x"), fail::kPathFileAccess);
  EXPECT_EQ(p_->AppendFile("/dev/null", "a log on a device"), 0);
  alarm(0);
}

TEST_F(FilesTest, AFolderAtTheTemporaryNameIsAPathAccessError) {
  dir_.Write("KVL.SCO", "old");
  std::filesystem::create_directory(dir_ / ("KVL.SCO." + std::to_string(getpid()) + ".tmp"));
  EXPECT_EQ(p_->ReplaceFile("C:\\KVL.SCO", "new"), fail::kPathFileAccess);
  EXPECT_EQ(ReadAll(dir_ / "KVL.SCO"), "old");
}

TEST_F(FilesTest, AppendAddsToTheEnd) {
  EXPECT_EQ(p_->AppendFile("C:\\DPERR.LOG", "one\r\n"), 0);
  EXPECT_EQ(p_->AppendFile("C:\\dperr.log", "two\r\n"), 0);
  EXPECT_EQ(ReadAll(dir_ / "DPERR.LOG"), "one\r\ntwo\r\n");
  EXPECT_EQ(p_->AppendFile("C:\\NOSUCH\\DPERR.LOG", "x"), fail::kPathNotFound);
}

TEST_F(FilesTest, LockConflictsInsideOneProcessUntilReleased) {
  std::unique_ptr<FileLock> first, second;
  ASSERT_EQ(p_->LockFile("C:\\KVL.LCK", 1, first), 0);
  EXPECT_EQ(p_->LockFile(dir_ / "KVL.LCK", 0.1, second), fail::kPermissionDenied);
  EXPECT_EQ(second, nullptr);
  first.reset();
  EXPECT_EQ(p_->LockFile(dir_ / "KVL.LCK", 0.1, second), 0);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(p_->LockFile("C:\\NOSUCH\\KVL.LCK", 0.1, first), fail::kPathNotFound);
}

// Whether anyone holds the lock of `path`, asked by a file description of its own.
bool Held(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (fd >= 0) close(fd);
  return held;
}

TEST_F(FilesTest, AWaitForALockGetsItWhenLetGoAndAWaitGivenUpLeavesNoLockBehind) {
  const std::string path = dir_ / "KVL.SCO.LCK";
  std::unique_ptr<FileLock> holder, waiter;
  ASSERT_EQ(LockPath(path, 1, holder), 0);
  std::atomic<int> got{-1};
  std::atomic<bool> waiting{false};
  std::thread second([&] { got = LockPath(path, 30, waiter, [&] { return !(waiting = true); }); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!waiting && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(waiting) << "the second lock never waited";
  holder.reset();
  second.join();
  EXPECT_EQ(got, 0);
  ASSERT_NE(waiter, nullptr);
  EXPECT_TRUE(Held(path)) << "the waiter holds the lock it was handed";
  waiter.reset();
  EXPECT_FALSE(Held(path));

  // A caller gone while the lock is held elsewhere: the wait ends at once, and once
  // the holder lets go the lock is free, not kept by the wait given up.
  ASSERT_EQ(LockPath(path, 1, holder), 0);
  int asked = 0;
  EXPECT_EQ(LockPath(path, 30, waiter, [&] { return ++asked > 1; }), fail::kDeviceTimeout);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(waiter, nullptr);
  holder.reset();
  ASSERT_EQ(LockPath(path, 30, waiter), 0) << "the wait given up let the lock go";
}

}  // namespace
}  // namespace kvl
