#include "host/spawner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/aside.h"
#include "platform/posix/files.h"

namespace kvl::host {
namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(AsideTest, GivesTheWorksAnswerAndNothingForAChildThatFails) {
  EXPECT_EQ(Aside([] { return std::string("a\nb\0c", 5); }), std::string("a\nb\0c", 5));
  EXPECT_EQ(Aside([] { return std::string(); }), std::string());
  EXPECT_EQ(Aside([]() -> std::string { _exit(3); }), std::nullopt);
  EXPECT_EQ(Aside([]() -> std::string { abort(); }), std::nullopt);
}

// Each call writes its order's words, its parent and the other two descriptors'
// numbers being open on the first one, then ends.
void Report(const Spawner::Order& o) {
  std::string words =
      std::to_string(o.kind) + " " + o.peer + " " + o.key + " " + std::to_string(getppid()) + " " +
      (fcntl(o.fds[1], F_GETFD) >= 0 && fcntl(o.fds[2], F_GETFD) >= 0 ? "open" : "shut");
  WriteAll(o.fds[0], words);
  _exit(0);
}

TEST(SpawnerTest, CallsAreTheCallersChildrenWithTheirOrdersAndANewSpawnerAfterOneIsGone) {
  Spawner spawner;
  ASSERT_TRUE(spawner.Start(Report));
  pid_t first = spawner.Pid();
  ASSERT_GT(first, 0);
  for (int round = 0; round < 2; ++round) {
    int out[2], a[2], b[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    pid_t call = spawner.Spawn({2, "127.0.0.9:4000", "127.0.0.9", {out[1], a[1], b[1]}});
    ASSERT_GT(call, 0);
    for (int fd : {out[1], a[1], b[1], a[0], b[0]}) close(fd);
    // Reparented to this process once the spawner's middle process is gone: its exit is
    // ours to reap (the spawner itself stays).
    int status = -1;
    ASSERT_EQ(waitpid(-1, &status, 0), call);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string words = ReadAll(out[0]);
    close(out[0]);
    // The parent it names is the spawner's middle process or, reparented by now, us.
    EXPECT_EQ(words.rfind("2 127.0.0.9:4000 127.0.0.9 ", 0), 0u) << words;
    EXPECT_NE(words.find(" open"), std::string::npos) << words;
    if (round == 0) {
      // A spawner that is gone is started anew by the next call.
      ASSERT_EQ(kill(first, SIGKILL), 0);
      ASSERT_EQ(waitpid(first, nullptr, 0), first);
      spawner.Gone();
    }
  }
  pid_t second = spawner.Pid();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  spawner.Stop();
  EXPECT_EQ(kill(second, 0), -1);
}

}  // namespace
}  // namespace kvl::host
