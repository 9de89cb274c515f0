// Score file costs on the real POSIX platform: LoadScores and SaveScores of one
// folder's KVL.SCO, and many nodes saving into it at once, each beside the least
// a program can do for the same locked, synced replace of the same bytes.
//
//   save_bench load  FOLDER COUNT         seconds per LoadScores: wall and CPU medians
//   save_bench save  FOLDER COUNT         the same per SaveScores
//   save_bench read  FOLDER COUNT         the same per bare read of KVL.SCO
//   save_bench floor FOLDER COUNT         the same per bare locked replace
//   save_bench bulletins FOLDER COUNT     the same per WriteBulletinFiles, into FOLDER/BULL
//   save_bench bulletin-floor FOLDER COUNT
//                                         the same per two bare replaces of their bytes
//   save_bench nodes FOLDER N SECONDS save|floor
//                                         saves per second of N processes together
//   save_bench burst FOLDER N ROUNDS save|floor
//                                         N processes each saving once at one moment,
//                                         ROUNDS times: the median and p99 of a save
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/door.h"
#include "game/game.h"
#include "game/listings.h"
#include "game/scores.h"
#include "platform/posix/posix_platform.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// One node's door, in local mode and without a console, its account loaded.
struct Node {
  std::unique_ptr<kvl::Platform> platform;
  std::unique_ptr<kvl::Door> door;
  std::unique_ptr<kvl::Game> game;

  explicit Node(const std::string& name) {
    kvl::PosixOptions options;
    options.console = false;
    platform = kvl::MakePosixPlatform(options);
    door = std::make_unique<kvl::Door>(*platform);
    door->call.LocalMode = true;
    door->call.argument = "LOCAL";
    door->caller.UserName = name;
    game = std::make_unique<kvl::Game>(*door);
    Load();
    game->state.AccountBalance = kvl::StartingBalance;  // no greeting waits for a key
  }

  void Load() {
    try {
      kvl::LoadScores(*game);
    } catch (const kvl::DoorFailure& f) {
      std::fprintf(stderr, "LoadScores failed: code %d at %d\n", f.code, f.location);
      std::exit(1);
    }
  }

  void Save() {
    game->state.AccountBalance += 1;  // a save that changes the file, as a game's does
    door->out.LineCounter = 0;        // as the call's last prompt left it: no pager
    try {
      kvl::SaveScores(*game);
    } catch (const kvl::DoorFailure& f) {
      std::fprintf(stderr, "SaveScores failed: code %d at %d\n", f.code, f.location);
      std::exit(1);
    }
  }
};

// The bulletins as a remote call writes them in its save, from the table just saved.
void Bulletins(Node& node) {
  kvl::Door& d = *node.door;
  d.call.argument = "KVL.CFG";  // not a local run: the bulletins are written
  d.config.ColorBulletinPath = "BULL/KVLC.BBS";
  d.config.PlainBulletinPath = "BULL/KVLP.BBS";
  d.out.LineCounter = 0;  // as the call's last prompt left it: no pager
  try {
    kvl::WriteBulletinFiles(d, node.game->scores);
  } catch (const kvl::DoorFailure& f) {
    std::fprintf(stderr, "WriteBulletinFiles failed: code %d at %d\n", f.code, f.location);
    std::exit(1);
  }
  d.call.argument = "LOCAL";
}

std::string Slurp(const char* path) {
  std::string text;
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) Die(path);
  char buf[65536];
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(in);
  return text;
}

// The least a file's replacement can be: a temporary written, synced and renamed into
// place, the folder synced.
void Replace(const std::string& folder, const std::string& path, const std::string& text) {
  std::string temp = path + "." + std::to_string(getpid()) + ".floor";
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fsync(out) != 0 || close(out) != 0 || rename(temp.c_str(), path.c_str()) != 0)
    Die("replace");
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

// The least the bulletins can be: both files' bytes, as the door wrote them, replaced.
void FloorBulletins(const std::string& color, const std::string& plain) {
  Replace("BULL", "BULL/KVLC.BBS", color);
  Replace("BULL", "BULL/KVLP.BBS", plain);
}

// The least a load can be: the file read.
void FloorRead() {
  std::string text;
  int in = open("KVL.SCO", O_RDONLY | O_CLOEXEC);
  if (in < 0) Die("KVL.SCO");
  char buf[65536];
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(in);
}

// The least a save can be: the lock, the file read, a temporary written, synced
// and renamed into place, the folder synced, the lock let go.
void FloorSave() {
  int lock = open("KVL.SCO.LCK", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) Die("lock");
  std::string text;
  int in = open("KVL.SCO", O_RDONLY | O_CLOEXEC);
  if (in < 0) Die("KVL.SCO");
  char buf[65536];
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(in);
  std::string temp = "KVL.SCO." + std::to_string(getpid()) + ".floor";
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fsync(out) != 0 || close(out) != 0 || rename(temp.c_str(), "KVL.SCO") != 0)
    Die("replace");
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  close(lock);
}

int Repeat(const std::string& mode, int count) {
  Node node("Jane Caller");
  std::string color, plain;
  if (mode == "bulletins" || mode == "bulletin-floor") {
    mkdir("BULL", 0755);
    Bulletins(node);  // the bytes the floor writes, and a folder as a call leaves it
    color = Slurp("BULL/KVLC.BBS");
    plain = Slurp("BULL/KVLP.BBS");
  }
  std::vector<double> wall, cpu;
  for (int i = 0; i < count; ++i) {
    double start = Now(), startCpu = CpuNow();
    if (mode == "load")
      node.Load();
    else if (mode == "save")
      node.Save();
    else if (mode == "read")
      FloorRead();
    else if (mode == "bulletins")
      Bulletins(node);
    else if (mode == "bulletin-floor")
      FloorBulletins(color, plain);
    else
      FloorSave();
    cpu.push_back(CpuNow() - startCpu);
    wall.push_back(Now() - start);
  }
  std::printf("%.9f %.9f\n", Median(wall), Median(cpu));
  return 0;
}

// N child processes, each a node with an account of its own, running `body` and ending.
template <typename Body>
std::vector<pid_t> ForkNodes(int n, Body body) {
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid < 0) Die("fork");
    if (pid == 0) {
      char name[32];
      std::snprintf(name, sizeof name, "Player %05d", i);
      Node node(name);
      body(node);
      _exit(0);
    }
    kids.push_back(pid);
  }
  return kids;
}

// N processes save for `seconds` after one common start; prints saves per second.
int Nodes(int n, double seconds, bool floor) {
  int go[2], done[2];
  if (pipe(go) != 0 || pipe(done) != 0) Die("pipe");
  std::vector<pid_t> kids = ForkNodes(n, [&](Node& node) {
    close(go[1]);
    close(done[0]);
    char c;
    if (read(go[0], &c, 1) < 0) Die("start");  // end of file: everyone starts at once
    double end = Now() + seconds;
    long saves = 0;
    while (Now() < end) {
      if (floor)
        FloorSave();
      else
        node.Save();
      ++saves;
    }
    if (write(done[1], &saves, sizeof saves) != sizeof saves) Die("report");
  });
  close(go[0]);
  close(done[1]);
  usleep(200 * 1000);  // every node has loaded its account
  double start = Now();
  close(go[1]);
  long total = 0;
  for (long saves; read(done[0], &saves, sizeof saves) == sizeof saves;) total += saves;
  double elapsed = Now() - start;
  for (pid_t pid : kids) waitpid(pid, nullptr, 0);
  std::printf("%.3f\n", static_cast<double>(total) / elapsed);
  return 0;
}

// Rounds of N nodes ending their games together: each node loads its account, all wait
// for one start, each saves once and reports how long its save took.
int Burst(int n, int rounds, bool floor) {
  std::vector<double> took;
  for (int round = 0; round < rounds; ++round) {
    int go[2], ready[2], done[2];
    if (pipe(go) != 0 || pipe(ready) != 0 || pipe(done) != 0) Die("pipe");
    std::vector<pid_t> kids = ForkNodes(n, [&](Node& node) {
      close(go[1]);
      close(ready[0]);
      close(done[0]);
      char c = 1;
      if (write(ready[1], &c, 1) != 1) Die("ready");
      if (read(go[0], &c, 1) < 0) Die("start");  // end of file: everyone starts at once
      double start = Now();
      if (floor)
        FloorSave();
      else
        node.Save();
      double seconds = Now() - start;
      if (write(done[1], &seconds, sizeof seconds) != sizeof seconds) Die("report");
    });
    close(go[0]);
    close(ready[1]);
    close(done[1]);
    char c;
    for (int got = 0; got < n; ++got)
      if (read(ready[0], &c, 1) != 1) Die("a node never got ready");
    close(go[1]);
    for (double seconds; read(done[0], &seconds, sizeof seconds) == sizeof seconds;)
      took.push_back(seconds);
    for (pid_t pid : kids) waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(done[0]);
  }
  if (took.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(rounds))
    Die("a node's save went unreported");
  std::sort(took.begin(), took.end());
  std::size_t p99 = std::min(took.size() - 1, took.size() * 99 / 100);
  std::printf("%.6f %.6f\n", took[took.size() / 2], took[p99]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3 || chdir(args[1].c_str()) != 0) {
    std::fprintf(stderr,
                 "usage: save_bench load|save|read|floor|bulletins|bulletin-floor FOLDER COUNT\n"
                 "       save_bench nodes|burst FOLDER N SECONDS|ROUNDS save|floor\n");
    return 2;
  }
  if (args[0] == "burst" && args.size() == 5)
    return Burst(std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), args[4] == "floor");
  if (args[0] == "nodes" && args.size() == 5)
    return Nodes(std::atoi(args[2].c_str()), std::atof(args[3].c_str()), args[4] == "floor");
  if (args[0] == "load" || args[0] == "save" || args[0] == "read" || args[0] == "floor" ||
      args[0] == "bulletins" || args[0] == "bulletin-floor")
    return Repeat(args[0], std::atoi(args[2].c_str()));
  std::fprintf(stderr, "unknown mode %s\n", args[0].c_str());
  return 2;
}
