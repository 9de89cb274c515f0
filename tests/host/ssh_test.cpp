/*
 * Drives the SSH server with a real libssh client in the same process, the two joined by a socket
 * pair. The server runs in a thread of its own because the client's calls block until they are
 * answered: it goes through the log-in, then through whatever step the test hands it, such as the
 * relay. The test thread plays the caller and, for the relay, the door as well. Results pass back
 * through plain fields without a lock, so a test joins the server thread before it reads how the
 * opening or the relay ended.
 */
#include "host/ssh.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/posix/temp_dir.h"

namespace kvl::host {
namespace {

using namespace std::string_literals;

// The listener's side, with its limits settable.
class Events : public LoginEvents {
 public:
  void Named() override { ++named; }
  // Records the name before answering, so a test can tell both that the server asked and for which
  // account.
  double GuessWait(const std::string& name) override {
    guessed.push_back(name);
    return wait;
  }
  void WrongPassword(const std::string& name) override { wrong.push_back(name); }
  void RightPassword(const std::string&) override {}
  // The comma counts the request even when the turn is refused, so a count of 1 with `turn` false
  // means asked once and turned down.
  bool HashTurn(double) override { return ++hashes, turn; }
  void HashDone() override {}
  void NewCaller(const std::string& name) override { added.push_back(name); }
  std::vector<std::string> wrong, added, guessed;
  int hashes = 0, named = 0;
  double wait = 0;
  bool turn = true;
};

// The door folder's keys, made once for all the cases.
const std::vector<HostKey>& Keys() {
  // Declared before the keys, so the folder exists when they are made in it and is removed only
  // after they are destroyed.
  static testing::TempDir dir;
  static std::vector<HostKey> keys = [] {
    testing::InDir in(dir.path());
    std::vector<HostKey> k;
    std::string error;
    EXPECT_TRUE(LoadHostKeys({}, k, error)) << error;
    return k;
  }();
  return keys;
}

// A libssh client on one end of a socket pair; the server under test on the other.
struct Wire {
  Wire() {
    // Set before the account is added, because the stored hash is made with this same cost. The
    // least cost matters for speed: a Wire hashes at set-up and may hash again at log-in.
    rules.login.cost = HashCost::Least();
    rules.authSeconds = 10;
    std::string error;
    std::vector<std::string> notes;
    EXPECT_TRUE(PrepareAccounts(dir / "KVLHOST.DB", "", error, notes)) << error;
    EXPECT_TRUE(users.Open(dir / "KVLHOST.DB")) << users.Error();
    User u;
    // The one account in the database. Tests that log in as "new" or "root" rely on those names
    // having none.
    EXPECT_EQ(users.Add("Jane Caller", HashPassword("goblet42", rules.login.cost), "", u),
              Accounts::Result::kOk);
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    serverFd = sv[0];
    clientFd = sv[1];
  }
  // The thread uses this object's fields, and destroying a joinable std::thread ends the program,
  // so the join comes first. If a test stopped early, the join may last until the log-in's
  // deadline.
  ~Wire() {
    if (serverThread.joinable()) serverThread.join();
    if (client) {
      ssh_disconnect(client);
      ssh_free(client);
    }
  }

  // The server's opening, run beside the client; `after` goes on in its thread.
  void StartServer(std::function<void(SshServer&)> after = {}) {
    // `after` is copied into the thread, since this function returns while the thread still runs.
    // The rules are read inside the thread, so a test changes them before calling StartServer. The
    // server object lives only as long as the thread, so a step that needs it must run in `after`.
    serverThread = std::thread([this, after] {
      SshServer server(Keys(), users, rules, events);
      server.OnRefused([this](const std::string& what) { refused.push_back(what); });
      opening = server.Open(serverFd, Now() + rules.authSeconds);
      if (after) after(server);
    });
  }
  // Monotonic seconds, so setting the wall clock does not move a deadline: 12 s and 500000000 ns
  // give 12.5.
  static double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  // Needs StartServer first: ssh_connect blocks until the key exchange is done. The descriptor is
  // already connected, so the host address is not dialled. A failed ASSERT returns from this
  // helper only, and the test goes on.
  void Connect(const std::string& user) {
    client = ssh_new();
    ssh_options_set(client, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(client, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(client, SSH_OPTIONS_FD, &clientFd);
    ASSERT_EQ(ssh_connect(client), SSH_OK) << ssh_get_error(client);
  }
  int Password(const std::string& user, const std::string& password) {
    return ssh_userauth_password(client, user.c_str(), password.c_str());
  }
  // The user name comes from the one given to Connect. The first call asks for the prompts, the
  // second sends the answer, and further rounds of SSH_AUTH_INFO are stepped through until a final
  // verdict comes. A verdict without any prompt is returned as it is.
  int KeyboardInteractive(const std::string& password) {
    int rc = ssh_userauth_kbdint(client, nullptr, nullptr);
    if (rc != SSH_AUTH_INFO) return rc;
    EXPECT_EQ(ssh_userauth_kbdint_getnprompts(client), 1);
    ssh_userauth_kbdint_setanswer(client, 0, password.c_str());
    rc = ssh_userauth_kbdint(client, nullptr, nullptr);
    while (rc == SSH_AUTH_INFO) rc = ssh_userauth_kbdint(client, nullptr, nullptr);
    return rc;
  }
  // The terminal type and the size of 100 columns by 30 rows are what the log-in test expects to
  // find in `opening`.
  ssh_channel Shell() {
    ssh_channel ch = ssh_channel_new(client);
    EXPECT_EQ(ssh_channel_open_session(ch), SSH_OK);
    EXPECT_EQ(ssh_channel_request_pty_size(ch, "xterm-256color", 100, 30), SSH_OK);
    EXPECT_EQ(ssh_channel_request_shell(ch), SSH_OK);
    return ch;
  }

  // Declared first and so destroyed last, after the accounts opened from a file inside it.
  testing::TempDir dir;
  Accounts users;
  SshRules rules;
  Events events;
  int serverFd = -1, clientFd = -1;
  ssh_session client = nullptr;
  std::thread serverThread;
  // Written by the server thread, like `refused`; read from the test thread only after a join.
  SshOpening opening;
  std::vector<std::string> refused;
};

// Inheriting Wire lets a test use its members by bare name, and gtest builds a new fixture, hence
// a new server and client, for each test.
class SshTest : public ::testing::Test, public Wire {};

TEST(Ssh, HostKeysAreMadeOnceKeptPrivateAndRefusedWhenOthersMayReadThem) {
  testing::TempDir folder;
  testing::InDir in(folder.path());
  std::vector<HostKey> first, again;
  std::string error;
  ASSERT_TRUE(LoadHostKeys({}, first, error)) << error;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].type, "ssh-ed25519");
  EXPECT_EQ(first[1].type, "ssh-rsa");
  for (const char* file : {kEd25519KeyFile, kRsaKeyFile}) {
    struct stat st {};
    ASSERT_EQ(stat(file, &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  ASSERT_TRUE(LoadHostKeys({}, again, error)) << error;
  // Equal fingerprints show that the second load read the stored files; newly made keys would
  // differ.
  EXPECT_EQ(again[0].fingerprint, first[0].fingerprint);
  EXPECT_EQ(again[1].fingerprint, first[1].fingerprint);
  EXPECT_EQ(FingerprintsText(first).rfind("ssh-ed25519 SHA256:", 0), 0u);

  chmod(kRsaKeyFile, 0644);
  EXPECT_FALSE(LoadHostKeys({}, again, error));
  EXPECT_NE(error.find("others may read"), std::string::npos) << error;
  EXPECT_FALSE(LoadHostKeys({"NO_SUCH_KEY"}, again, error));
  // The RSA file is still readable by others here, yet the load succeeds: only the named files are
  // checked.
  ASSERT_TRUE(LoadHostKeys({kEd25519KeyFile}, again, error)) << error;
  EXPECT_EQ(again.size(), 1u);
}

// The accounts through the SSH log-in: the client's answer, and what the
// opening knows afterwards.
TEST(Ssh, LogInChecksTheAccounts) {
  struct Case {
    const char* user;
    const char* password;
    bool interactive;
    int answer;
    bool known;
  } cases[] = {
      {"Jane Caller", "goblet42", false, SSH_AUTH_SUCCESS, true},
      {"jane caller", "goblet42", true, SSH_AUTH_SUCCESS, true},  // names fold case
      {"Jane Caller", "wrong", false, SSH_AUTH_DENIED, false},
      {"Jane Caller", "wrong", true, SSH_AUTH_DENIED, false},
      {"new", "anything", false, SSH_AUTH_SUCCESS, false},
      {"root", "", true, SSH_AUTH_SUCCESS, false},  // the client's own login name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password);
    auto t = std::make_unique<Wire>();  // a fresh pair and server for each case
    t->StartServer();
    t->Connect(c.user);
    int answer =
        c.interactive ? t->KeyboardInteractive(c.password) : t->Password(c.user, c.password);
    EXPECT_EQ(answer, c.answer) << ssh_get_error(t->client);
    if (answer == SSH_AUTH_SUCCESS) {
      ssh_channel ch = t->Shell();
      // The shell request completes the opening, so the thread ends without waiting for its
      // deadline.
      t->serverThread.join();
      EXPECT_EQ(t->opening.end, LoginEnd::kLoggedIn);
      EXPECT_EQ(t->opening.known.has_value(), c.known);
      if (c.known) {
        EXPECT_EQ(t->opening.known->name, "Jane Caller");
      }
      // The name stays as the client spelled it: for "jane caller" this is lower case while the
      // account found is "Jane Caller".
      EXPECT_EQ(t->opening.userName, c.user);
      EXPECT_EQ(t->opening.term, "xterm-256color");
      EXPECT_EQ(t->opening.columns, 100);
      EXPECT_EQ(t->opening.rows, 30);
      ssh_channel_free(ch);
    } else {
      EXPECT_EQ(t->events.wrong, std::vector<std::string>{"Jane Caller"});
      // One wrong password leaves further tries open, so the client hangs up to end the opening
      // before its time limit.
      ssh_disconnect(t->client);
      t->serverThread.join();
      EXPECT_NE(t->opening.end, LoginEnd::kLoggedIn);
    }
  }
}

TEST_F(SshTest, ThreeWrongPasswordsEndTheCall) {
  StartServer();
  Connect("Jane Caller");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Password("Jane Caller", "wrong"), SSH_AUTH_DENIED);
  serverThread.join();
  EXPECT_EQ(opening.end, LoginEnd::kWrongPasswords);
  EXPECT_EQ(events.wrong.size(), 3u);
  // No fourth try: the server has hung up.
  char b;
  EXPECT_EQ(read(serverFd, &b, 1), -1);  // closed by the server
  // Both ends live in this process, so the number itself can be tested: a descriptor still open on
  // a hung-up peer would read 0 instead.
  EXPECT_EQ(errno, EBADF);
}

// The password of an account waits as the listener says and takes a turn of its
// hashing; no turn in time ends the call unchecked.
TEST_F(SshTest, AnAccountsPasswordKeepsTheListenersLimits) {
  events.wait = 0.05;
  events.turn = false;
  StartServer();
  Connect("Jane Caller");
  // The password is the right one, so the denial comes from the refused turn alone, and no wrong
  // password is recorded below.
  EXPECT_EQ(Password("Jane Caller", "goblet42"), SSH_AUTH_DENIED);
  serverThread.join();
  EXPECT_EQ(opening.end, LoginEnd::kTimedOut);
  EXPECT_EQ(events.guessed, std::vector<std::string>{"Jane Caller"});
  EXPECT_EQ(events.hashes, 1);
  EXPECT_EQ(events.named, 1);
  EXPECT_TRUE(events.wrong.empty());
  EXPECT_FALSE(opening.known);
}

TEST_F(SshTest, TheLogInHasATimeLimit) {
  rules.authSeconds = 1;
  StartServer();
  Connect("Jane Caller");  // key exchange done, then nothing
  serverThread.join();
  EXPECT_EQ(opening.end, LoginEnd::kTimedOut);
}

// After the opening the relay runs; every request but the session's own is refused,
// and the session goes on: the door's telnet is answered and taken out.
TEST_F(SshTest, TheRelayRefusesEveryOtherRequestAndSpeaksTelnetToTheDoor) {
  int door[2], stop[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, door), 0);
  ASSERT_EQ(pipe(stop), 0);
  SshServer::RelayEnd end{};
  // `end` starts at the enum's zero value, which could pass for a real result; this flag proves
  // that Relay returned.
  bool relayed = false;
  StartServer([&](SshServer& server) {
    if (opening.end != LoginEnd::kLoggedIn) return;
    end = server.Relay(door[0], stop[0]);
    server.Close("\r\nGoodbye.\r\n");
    relayed = true;
  });
  Connect("new");
  ASSERT_EQ(Password("new", "x"), SSH_AUTH_SUCCESS);
  ssh_channel ch = Shell();

  // The refusals, each answered while the session stays up.
  ssh_channel forward = ssh_channel_new(client);
  EXPECT_EQ(ssh_channel_open_forward(forward, "127.0.0.1", 22, "127.0.0.1", 5555), SSH_ERROR);
  ssh_channel_free(forward);
  ssh_channel second = ssh_channel_new(client);
  EXPECT_EQ(ssh_channel_open_session(second), SSH_ERROR);
  ssh_channel_free(second);
  EXPECT_EQ(ssh_channel_listen_forward(client, "127.0.0.1", 8022, nullptr), SSH_ERROR);
  EXPECT_EQ(ssh_channel_request_x11(ch, 0, nullptr, nullptr, 0), SSH_ERROR);
  EXPECT_EQ(ssh_channel_request_auth_agent(ch), SSH_OK);  // asks no answer; refused all the same
  EXPECT_EQ(ssh_channel_request_subsystem(ch, "sftp"), SSH_ERROR);
  EXPECT_EQ(ssh_channel_request_env(ch, "LANG", "C.UTF-8"), SSH_ERROR);  // ignored

  // The door offers echo and sends a CR NUL and a doubled 255; the caller types
  // Enter and a 255.
  const std::string offer =
      "\xff\xfb\x01"
      "hi\r\0\xff\xff!"s;
  // Ten bytes go in and five come out: the three of the echo offer vanish, "hi" stays, CR NUL
  // becomes CR, the doubled 255 becomes one, and "!" stays. The `s` suffix keeps the NUL, where a
  // plain C string would end.
  ASSERT_EQ(write(door[1], offer.data(), offer.size()), static_cast<ssize_t>(offer.size()));
  std::string seen;
  char buf[256];
  while (seen.size() < 5) {
    int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 5000);
    ASSERT_GT(n, 0);
    seen.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(seen, "hi\r\xff!");
  ASSERT_EQ(ssh_channel_write(ch, "\r\xff", 2), 2);
  std::string heard;
  const std::string wanted =
      "\xff\xfd\x01"
      "\r\0\xff\xff"s;
  // Seven bytes are due: three agreeing to the echo offer, then CR NUL for Enter and 255 twice for
  // the single one typed. They may arrive in pieces, so the loop gathers them, waiting at most
  // five seconds for each.
  while (heard.size() < wanted.size()) {
    pollfd p{door[1], POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0);
    ssize_t n = read(door[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    heard.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(heard, wanted);

  // The door's end: the last words, exit status 0.
  close(door[1]);
  std::string last;
  for (;;) {
    // Reading on until nothing more comes means the comparison also catches stray bytes before or
    // after the farewell.
    int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 5000);
    if (n <= 0) break;
    last.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(last, "\r\nGoodbye.\r\n");
  serverThread.join();
  ASSERT_TRUE(relayed);
  EXPECT_EQ(end, SshServer::RelayEnd::kDoorEnded);
  EXPECT_EQ(ssh_channel_get_exit_status(ch), 0);
  ssh_channel_free(ch);
  close(door[0]);
  close(stop[0]);
  close(stop[1]);
  // The agent request wants no answer, and libssh may drop it unseen: either
  // way no agent channel is ever opened toward the caller.
  std::erase(refused, "channel request (auth-agent-req or other)");
  // The list is in the order the requests were made. The environment request is missing from it
  // because it is turned down without a report.
  EXPECT_EQ(refused, (std::vector<std::string>{
                         "direct-tcpip 127.0.0.1:22", "a second session channel",
                         "tcpip-forward 127.0.0.1:8022", "x11-req", "subsystem sftp"}));
}

TEST(Ssh, TheRelayEndsWhenTheCallerGoesOrTheHostStops) {
  for (bool hostStops : {false, true}) {
    SCOPED_TRACE(hostStops ? "host stops" : "caller goes");
    auto t = std::make_unique<Wire>();
    int door[2], stop[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, door), 0);
    ASSERT_EQ(pipe(stop), 0);
    SshServer::RelayEnd end{};
    bool relayed = false;
    // No farewell is sent here; only the reason Relay gives for ending is of interest.
    t->StartServer([&](SshServer& server) {
      if (t->opening.end != LoginEnd::kLoggedIn) return;
      end = server.Relay(door[0], stop[0]);
      relayed = true;
    });
    t->Connect("new");
    ASSERT_EQ(t->Password("new", "x"), SSH_AUTH_SUCCESS);
    ssh_channel ch = t->Shell();
    if (hostStops) {
      ASSERT_EQ(write(stop[1], "x", 1), 1);
    } else {
      ssh_channel_free(ch);
      // Cleared so that the free at the end of the loop does not release the channel twice.
      ch = nullptr;
      ssh_disconnect(t->client);
    }
    t->serverThread.join();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(end, hostStops ? SshServer::RelayEnd::kStopped : SshServer::RelayEnd::kCallerGone);
    // The channel belongs to the client's session, so it goes before `t` is destroyed and frees
    // that session.
    if (ch) ssh_channel_free(ch);
    for (int fd : {door[0], door[1], stop[0], stop[1]}) close(fd);
  }
}

}  // namespace
}  // namespace kvl::host
