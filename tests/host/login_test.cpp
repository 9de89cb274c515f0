#include "host/login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/limits.h"
#include "tests/posix/temp_dir.h"

namespace kvl::host {
namespace {

// A caller typing the chunks given, on a clock that jumps: when the script is
// spent the caller either hangs up or sits silent until the deadline.
class ScriptedLink : public LoginLink {
 public:
  ScriptedLink(std::vector<std::string> typed, bool hangUpAtEnd = false)
      : typed_(std::move(typed)), hangUpAtEnd_(hangUpAtEnd) {}

  int Next(double deadline) override {
    while (chunk_ < typed_.size() && pos_ >= typed_[chunk_].size()) {
      ++chunk_;
      pos_ = 0;
    }
    if (chunk_ >= typed_.size()) {
      if (hangUpAtEnd_) return kHungUp;
      now_ = std::max(now_, deadline);
      return kTimedOut;
    }
    if (now_ >= deadline) return kTimedOut;
    now_ += 0.1;  // a tenth of a second a key
    return static_cast<unsigned char>(typed_[chunk_][pos_++]);
  }
  void Send(std::string_view text) override {
    sent += text;
    if (onSend) onSend(sent);
  }
  double Now() override { return now_; }
  bool Pause(double seconds) override {
    pauses.push_back(seconds);
    now_ += seconds;
    return true;
  }

  std::string sent;
  std::vector<double> pauses;
  std::function<void(const std::string&)> onSend;

 private:
  std::vector<std::string> typed_;
  bool hangUpAtEnd_;
  std::size_t chunk_ = 0, pos_ = 0;
  // One clock for every call of a test, as the host has.
  static inline double now_ = 1000;
};

// The listener's part as the host plays it: the per-name waits of a real Throttle
// on the link's clock, a count of hashing turns.
class Events : public LoginEvents {
 public:
  explicit Events(ScriptedLink*& link) : link_(link) {}
  void Named() override { ++named; }
  double GuessWait(const std::string& name) override {
    double w = names.Wait(NameKey(name), link_->Now());
    waits.push_back(w);
    return w;
  }
  void WrongPassword(const std::string& name) override {
    wrong.push_back(name);
    names.Wrong(NameKey(name), link_->Now());
  }
  void RightPassword(const std::string& name) override { names.Forget(NameKey(name)); }
  bool HashTurn(double) override { return ++hashes, true; }
  void HashDone() override {}
  void NewCaller(const std::string& name) override { added.push_back(name); }
  std::vector<std::string> wrong, added;
  std::vector<double> waits;
  int named = 0, hashes = 0;
  Throttle names{0, 900};

 private:
  ScriptedLink*& link_;
};

void ExpectTimes(const std::vector<double>& seen, const std::vector<double>& expected) {
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-6) << i;
}

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() : events(current) { rules.cost = HashCost::Least(); }
  void SetUp() override {
    std::string error;
    std::vector<std::string> notes;
    ASSERT_TRUE(PrepareAccounts(dir / "KVLHOST.DB", "", error, notes)) << error;
    ASSERT_TRUE(accounts.Open(dir / "KVLHOST.DB")) << accounts.Error();
  }

  void Known(const std::string& name, const std::string& password) {
    User u;
    ASSERT_EQ(accounts.Add(name, HashPassword(password, rules.cost), "", u), Accounts::Result::kOk);
  }
  LoginResult Run(ScriptedLink& link) {
    current = &link;
    return RunLogin(link, accounts, rules, events);
  }

  testing::TempDir dir;
  Accounts accounts;
  LoginRules rules;
  ScriptedLink* current = nullptr;
  Events events;
};

TEST_F(LoginTest, NewCallerJoinsWithThePasswordTypedTwice) {
  ScriptedLink link({"Jane Caller\r\n", "y\r", "short12\r", "Password\r", "goblet42\r", "other\r",
                     "goblet42\r", "goblet42\r"});
  LoginResult r = Run(link);
  ASSERT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
  EXPECT_EQ(r.user.name, "Jane Caller");
  EXPECT_EQ(r.user.record, 1);
  EXPECT_EQ(events.added, std::vector<std::string>{"Jane Caller"});
  EXPECT_EQ(events.named, 1);
  EXPECT_EQ(events.hashes, 1);
  for (const char* said :
       {"\"Jane Caller\" is new here.", "(8 to 64 characters, not shown)", "That is too short.",
        "That one is too common.", "The two were not the same.", "Welcome, Jane Caller."})
    EXPECT_NE(link.sent.find(said), std::string::npos) << said;
  for (const char* secret : {"goblet42", "short12", "Password"})
    EXPECT_EQ(link.sent.find(secret), std::string::npos) << "a password echoed";

  User stored;
  ASSERT_EQ(accounts.Find("JANE CALLER", stored), Accounts::Result::kOk);
  EXPECT_EQ(stored.hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(VerifyPassword(stored.hash, "goblet42"));
  EXPECT_FALSE(VerifyPassword(stored.hash, "other"));
}

TEST_F(LoginTest, KnownNameInAnyCaseIsShownAsStored) {
  Known("Jane Caller", "goblet42");
  ScriptedLink link({"jANE cALLER\r", "goblet42\r"});
  LoginResult r = Run(link);
  ASSERT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
  EXPECT_EQ(r.user.name, "Jane Caller");
  EXPECT_EQ(r.user.record, 1);
  EXPECT_NE(link.sent.find("Welcome back, Jane Caller."), std::string::npos);
  EXPECT_TRUE(events.added.empty());
  EXPECT_EQ(events.waits, std::vector<double>{0});
  EXPECT_TRUE(link.pauses.empty());
}

TEST_F(LoginTest, WrongTriesMakeTheNameWaitOnEveryCallAndTheRightPasswordGetsIn) {
  Known("Jane Caller", "goblet42");
  {
    ScriptedLink link({"Jane Caller\r", "goblet41\r", "Goblet42\r", "goblet42\r"});
    EXPECT_EQ(Run(link).end, LoginEnd::kLoggedIn) << link.sent;
    // 1 and 2 s after each wrong try, less the 0.9 s the next password took to type.
    ExpectTimes(link.pauses, {0.1, 1.1});
  }
  events.wrong.clear();
  {
    ScriptedLink link({"jane caller\r", "a\r", "b\r", "c\r", "goblet42\r"});
    LoginResult r = Run(link);
    EXPECT_EQ(r.end, LoginEnd::kWrongPasswords);
    EXPECT_EQ(r.name, "Jane Caller");
    ExpectTimes(link.pauses, {0.8, 1.8});  // the right one had reset the waits
    EXPECT_EQ(events.wrong, std::vector<std::string>(3, "Jane Caller"));
    EXPECT_NE(link.sent.find("Too many wrong passwords.  Goodbye."), std::string::npos);
  }
  // A new call, as from anywhere: the name waits on after its third wrong try, and
  // the wait does not come out of the caller's minute.
  rules.timeoutSeconds = 2.5;  // the typing takes 2.1 s, the wait comes on top
  ScriptedLink link({"Jane Caller\r", "goblet42\r"});
  LoginResult r = Run(link);
  EXPECT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
  ASSERT_EQ(link.pauses.size(), 1u);
  EXPECT_GT(link.pauses[0], 1);
  EXPECT_LE(link.pauses[0], 4);
}

TEST_F(LoginTest, ControlBytesEscapesAndHighBytesNeverReachTheName) {
  // Ctrl-A, a cursor key, two erases, a tab, a byte of UTF-8, a bell.
  ScriptedLink link({"Ja\x01\x1b[Dne\x7f\x7fne\tX\xc3\xa9\x07.\r", "n\r"});
  LoginResult r = Run(link);
  EXPECT_EQ(r.end, LoginEnd::kTimedOut);
  EXPECT_EQ(r.name, "JaneX.");
  EXPECT_NE(link.sent.find("\"JaneX.\" is new here."), std::string::npos) << link.sent;
  for (char c : link.sent) {
    unsigned char b = static_cast<unsigned char>(c);
    EXPECT_TRUE((b >= 0x20 && b < 0x7f) || c == '\r' || c == '\n' || c == '\b')
        << "byte " << int(b) << " sent back";
  }
  // "N": the name is asked again.
  EXPECT_NE(link.sent.find("Your name: "), link.sent.rfind("Your name: "));
}

TEST_F(LoginTest, NamesAndPasswordsStopAtTheirLimits) {
  ScriptedLink link({std::string(40, 'a') + "\r", "y\r", std::string(70, 'p') + "\r",
                     std::string(64, 'p') + "\r"});
  LoginResult r = Run(link);
  ASSERT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
  EXPECT_EQ(r.user.name, std::string(kNameMax, 'a'));
  EXPECT_EQ(std::count(link.sent.begin(), link.sent.end(), '\a'), 10 + 6);
  EXPECT_TRUE(VerifyPassword(r.user.hash, std::string(kPasswordMax, 'p')));
}

TEST_F(LoginTest, ThirtySecondsForAFirstNameAndSixtyForTheWholeLogIn) {
  Known("Jane Caller", "goblet42");
  struct Case {
    const char* what;
    std::vector<std::string> typed;
    bool hangUp;
    LoginEnd end;
    double seconds;  // when timed out
  };
  const Case cases[] = {
      {"silent caller", {}, false, LoginEnd::kTimedOut, 30},
      {"half a name", {"Jan"}, false, LoginEnd::kTimedOut, 30},
      {"inside an escape sequence", {"Jane\x1b["}, false, LoginEnd::kTimedOut, 30},
      {"no password", {"Jane Caller\r"}, false, LoginEnd::kTimedOut, 60},
      {"a new name, then nothing", {"Someone\r", "n\r"}, false, LoginEnd::kTimedOut, 60},
      {"hang-up at the name", {"Jan"}, true, LoginEnd::kHungUp, 0},
      {"hang-up at the password", {"Jane Caller\r", "sec"}, true, LoginEnd::kHungUp, 0},
  };
  for (const auto& c : cases) {
    ScriptedLink link(c.typed, c.hangUp);
    double start = link.Now();
    LoginResult r = Run(link);
    EXPECT_EQ(r.end, c.end) << c.what;
    if (c.end == LoginEnd::kTimedOut) {
      EXPECT_EQ(link.Now(), start + c.seconds) << c.what;
      EXPECT_NE(link.sent.find("Time is up.  Goodbye."), std::string::npos) << c.what;
    }
  }
  // A caller who keeps typing is still held to the limit.
  std::vector<std::string> chatter(1000, "x");
  ScriptedLink link(chatter);
  EXPECT_EQ(Run(link).end, LoginEnd::kTimedOut);
  EXPECT_EQ(events.named, 3);
}

TEST_F(LoginTest, ANameTakenWhileANewCallerChoosesIsAskedAgain) {
  ScriptedLink link({"Jane Caller\r", "y\r", "goblet42\r", "goblet42\r", "Jane Two\r", "y\r",
                     "goblet43\r", "goblet43\r"});
  bool once = false;
  link.onSend = [&](const std::string& sent) {
    if (!once && sent.find("Join as a new caller") != std::string::npos) {
      once = true;
      Known("jane caller", "theirs12");
    }
  };
  LoginResult r = Run(link);
  ASSERT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
  EXPECT_EQ(r.user.name, "Jane Two");
  EXPECT_NE(link.sent.find("Someone took that name a moment ago."), std::string::npos);
  User theirs;
  ASSERT_EQ(accounts.Find("Jane Caller", theirs), Accounts::Result::kOk);
  EXPECT_TRUE(VerifyPassword(theirs.hash, "theirs12"));
}

TEST_F(LoginTest, OneIdentityWithTheScoreFile) {
  Known("Bob's", "goblet42");
  rules.scoreFileHolds = [](const std::string& name) { return SameName(name, "SysOp"); };
  // A record without an account is nobody's to join; a quote is the door's apostrophe;
  // a name out of the new callers' rules is refused with the rules.
  ScriptedLink link({"sysop\r", "Bob!\r", "Bob\"s\r", "goblet42\r"});
  LoginResult r = Run(link);
  ASSERT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
  EXPECT_EQ(r.user.name, "Bob's");
  EXPECT_NE(link.sent.find("That name is taken on this board."), std::string::npos);
  EXPECT_NE(link.sent.find("A new name has 2 to 30 letters, digits, blanks and ' . - _"),
            std::string::npos);
  EXPECT_EQ(link.sent.find("is new here"), std::string::npos) << link.sent;
  EXPECT_TRUE(events.added.empty());
}

TEST_F(LoginTest, ThreeNewCallersAnHourFromOneAddress) {
  rules.addressKey = "192.0.2.1";
  User u;
  for (const char* name : {"One", "Two", "Three"})
    ASSERT_EQ(accounts.Add(name, HashPassword("goblet42", rules.cost), rules.addressKey, u),
              Accounts::Result::kOk);
  ScriptedLink link({"Four\r", "y\r", "goblet42\r", "goblet42\r"});
  LoginResult r = Run(link);
  EXPECT_EQ(r.end, LoginEnd::kTooManyNew);
  EXPECT_NE(link.sent.find("No more new callers from your address this hour."), std::string::npos);
  EXPECT_EQ(accounts.Find("Four", u), Accounts::Result::kNone);
}

TEST_F(LoginTest, ANameAFrontHasLetInSkipsTheDialog) {
  Known("Jane Caller", "goblet42");
  ScriptedLink link({});
  current = &link;
  LoginResult r = RunLogin(link, accounts, rules, events, "jane caller");
  ASSERT_EQ(r.end, LoginEnd::kLoggedIn);
  EXPECT_EQ(r.user.name, "Jane Caller");
  EXPECT_EQ(link.sent.find("Your name: "), std::string::npos);
  EXPECT_EQ(events.hashes, 0);
  EXPECT_EQ(RunLogin(link, accounts, rules, events, "Nobody").end, LoginEnd::kFailed);
}

}  // namespace
}  // namespace kvl::host
