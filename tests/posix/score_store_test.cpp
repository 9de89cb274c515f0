// KVL.SCO in a real folder for the programs beside the door: read as the door reads
// it, changed only under the door's lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/posix/files.h"
#include "scores/posix/store.h"
#include "tests/posix/temp_dir.h"

namespace kvl {
namespace {

using testing::ReadAll;
using testing::TempDir;

TEST(ScoreStoreTest, LoadAndUpdateGiveTheDoorsCodes) {
  const std::string good = "\"Zed\",1\r\n\"Ann\",9000,\"04-01-1992\"\r\n";
  struct Case {
    const char* label;
    const char* name;  // the file's name in the folder; nullptr: no file
    std::string text;
    int load, update;
  } cases[] = {
      {"a good file", "KVL.SCO", good, 0, 0},
      {"found without regard to letter case", "kvl.sco", good, 0, 0},
      {"cut inside a record", "KVL.SCO", "\"Zed\",1\r\n\"Ann\",9000", fail::kInputPastEnd,
       fail::kInputPastEnd},
      {"garbled", "KVL.SCO", "\"Zed\",x\r\n", fail::kTypeMismatch, fail::kTypeMismatch},
      {"missing: an update starts an empty table", nullptr, "", fail::kFileNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    if (c.name) dir.Write(c.name, c.text);
    ScoreTable t;
    EXPECT_EQ(LoadScoreFile(dir.path(), t), c.load);
    if (c.load == 0) {
      EXPECT_EQ(ScoreFileText(t), good);
    }

    int seen = -1;
    int code = UpdateScoreFile(dir.path(), [&](ScoreTable& table) {
      seen = table.RecordCount();
      table.records.push_back({"Bob", 6000, "04-02-1992"});
      SortScores(table);
      return 0;
    });
    EXPECT_EQ(code, c.update);
    std::string file = dir / (c.name ? c.name : "KVL.SCO");
    if (c.update != 0) {
      EXPECT_EQ(seen, -1) << "a damaged file is never handed over";
      EXPECT_EQ(ReadAll(file), c.text) << "and stays as it was";
      continue;
    }
    EXPECT_EQ(seen, c.name ? 1 : 0);
    ScoreTable after;
    ASSERT_EQ(LoadScoreFile(dir.path(), after), 0);
    EXPECT_EQ(FindRecord(after, "Bob"), c.name ? 2 : 1) << ReadAll(file);
  }

  // A change that declines leaves the file as it was and gives its code.
  TempDir dir;
  dir.Write("KVL.SCO", good);
  EXPECT_EQ(UpdateScoreFile(dir.path(),
                            [](ScoreTable& t) {
                              t.records.clear();
                              return fail::kIllegalCall;
                            }),
            fail::kIllegalCall);
  EXPECT_EQ(ReadAll(dir / "KVL.SCO"), good);
}

// A door saving holds KVL.SCO.LCK: the update waits for it, and a give-up ends the wait.
TEST(ScoreStoreTest, UpdateWaitsForTheDoorsLock) {
  TempDir dir;
  dir.Write("KVL.SCO", "\"\",0\r\n");
  std::unique_ptr<FileLock> door;
  ASSERT_EQ(LockPath(dir / "KVL.SCO.LCK", 1, door), 0);

  std::atomic<int> tries{0};
  std::atomic<bool> changed{false}, changedWhileHeld{false};
  std::atomic<bool> held{true};
  std::atomic<int> code{-1};
  std::thread tool([&] {
    code = UpdateScoreFile(
        dir.path(),
        [&](ScoreTable& t) {
          if (held) changedWhileHeld = true;
          changed = true;
          t.records.push_back({"Bob", 6000, "04-02-1992"});
          return 0;
        },
        [&] {
          ++tries;
          return false;
        });
  });
  // Its tries failing while the lock is held is the wait, seen: then the door lets go.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tries < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(tries, 3);
  EXPECT_FALSE(changed);
  held = false;
  door.reset();
  tool.join();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(changedWhileHeld);
  EXPECT_EQ(ReadAll(dir / "KVL.SCO"), "\"\",0\r\n\"Bob\",6000,\"04-02-1992\"\r\n");

  // Asked to give up (the tool interrupted), the wait ends at once with 24.
  ASSERT_EQ(LockPath(dir / "KVL.SCO.LCK", 1, door), 0);
  bool asked = false;
  EXPECT_EQ(UpdateScoreFile(
                dir.path(), [](ScoreTable&) { return 0; },
                [&] {
                  asked = true;
                  return true;
                }),
            fail::kDeviceTimeout);
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace kvl
