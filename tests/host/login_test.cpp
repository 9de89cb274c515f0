#include "host/login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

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
  double now_ = 1000;
};

class Events : public LoginEvents {
 public:
  void WrongPassword(const std::string& name) override { wrong.push_back(name); }
  void NewCaller(const std::string& name) override { added.push_back(name); }
  std::vector<std::string> wrong, added;
};

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() : users(dir / "KVLHOST.USR") { rules.cost = HashCost::Least(); }

  void Known(const std::string& name, const std::string& password) {
    User u;
    ASSERT_EQ(users.Add(name, HashPassword(password, rules.cost), u), UsersFile::AddResult::kAdded);
  }
  LoginResult Run(ScriptedLink& link) { return RunLogin(link, users, rules, events); }

  testing::TempDir dir;
  UsersFile users;
  LoginRules rules;
  Events events;
};

TEST_F(LoginTest, NewCallerJoinsWithThePasswordTypedTwice) {
  ScriptedLink link({"Jane Caller\r\n", "y\r", "short\r", "other\r", "secret1\r", "secret1\r"});
  LoginResult r = Run(link);
  ASSERT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
  EXPECT_EQ(r.user.name, "Jane Caller");
  EXPECT_EQ(r.user.record, 2);  // after the file's comment line
  EXPECT_EQ(events.added, std::vector<std::string>{"Jane Caller"});
  EXPECT_NE(link.sent.find("\"Jane Caller\" is new here."), std::string::npos);
  EXPECT_NE(link.sent.find("The two were not the same."), std::string::npos);
  EXPECT_EQ(link.sent.find("secret1"), std::string::npos) << "a password echoed";
  EXPECT_EQ(link.sent.find("short"), std::string::npos) << "a password echoed";

  std::string file = testing::ReadAll(users.Path());
  EXPECT_EQ(file.find("secret1"), std::string::npos);
  std::optional<User> stored;
  ASSERT_TRUE(users.Find("JANE CALLER", stored));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->hash.rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(VerifyPassword(stored->hash, "secret1"));
  EXPECT_FALSE(VerifyPassword(stored->hash, "short"));
  struct stat st;
  ASSERT_EQ(stat(users.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoginTest, KnownNameInAnyCaseIsShownAsFirstTyped) {
  Known("Jane Caller", "secret1");
  ScriptedLink link({"jANE cALLER\r", "secret1\r"});
  LoginResult r = Run(link);
  ASSERT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
  EXPECT_EQ(r.user.name, "Jane Caller");
  EXPECT_EQ(r.user.record, 2);
  EXPECT_NE(link.sent.find("Welcome back, Jane Caller."), std::string::npos);
  EXPECT_TRUE(events.added.empty());
  EXPECT_TRUE(link.pauses.empty());
}

TEST_F(LoginTest, WrongPasswordsPauseLongerEachTimeAndEndAfterThree) {
  Known("Jane Caller", "secret1");
  {
    ScriptedLink link({"Jane Caller\r", "secret2\r", "Secret1\r", "secret1\r"});
    LoginResult r = Run(link);
    EXPECT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
    EXPECT_EQ(link.pauses, (std::vector<double>{1, 2}));
  }
  events.wrong.clear();
  ScriptedLink link({"jane caller\r", "a\r", "b\r", "c\r", "secret1\r"});
  LoginResult r = Run(link);
  EXPECT_EQ(r.end, LoginEnd::kWrongPasswords);
  EXPECT_EQ(r.name, "Jane Caller");
  EXPECT_EQ(link.pauses, (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(events.wrong, std::vector<std::string>(3, "Jane Caller"));
  EXPECT_NE(link.sent.find("Too many wrong passwords.  Goodbye."), std::string::npos);
}

TEST_F(LoginTest, ControlBytesEscapesAndHighBytesNeverReachTheName) {
  // Ctrl-A, a cursor key, two erases, a tab, a byte of UTF-8, a bell.
  ScriptedLink link({"Ja\x01\x1b[Dne\x7f\x7fne\tX\xc3\xa9\x07!\r", "n\r"});
  LoginResult r = Run(link);
  EXPECT_EQ(r.end, LoginEnd::kTimedOut);
  EXPECT_EQ(r.name, "JaneX!");
  EXPECT_NE(link.sent.find("\"JaneX!\" is new here."), std::string::npos) << link.sent;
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

TEST_F(LoginTest, TheWholeLogInHasSixtySeconds) {
  Known("Jane Caller", "secret1");
  struct Case {
    const char* what;
    std::vector<std::string> typed;
    bool hangUp;
    LoginEnd end;
  };
  const Case cases[] = {
      {"silent caller", {}, false, LoginEnd::kTimedOut},
      {"half a name", {"Jan"}, false, LoginEnd::kTimedOut},
      {"no password", {"Jane Caller\r"}, false, LoginEnd::kTimedOut},
      {"inside an escape sequence", {"Jane\x1b["}, false, LoginEnd::kTimedOut},
      {"hang-up at the name", {"Jan"}, true, LoginEnd::kHungUp},
      {"hang-up at the password", {"Jane Caller\r", "sec"}, true, LoginEnd::kHungUp},
  };
  for (const auto& c : cases) {
    ScriptedLink link(c.typed, c.hangUp);
    double start = link.Now();
    LoginResult r = Run(link);
    EXPECT_EQ(r.end, c.end) << c.what;
    if (c.end == LoginEnd::kTimedOut) {
      EXPECT_EQ(link.Now(), start + 60) << c.what;
      EXPECT_NE(link.sent.find("Time is up.  Goodbye."), std::string::npos) << c.what;
    }
  }
  // A caller who keeps typing is still held to the minute.
  std::vector<std::string> chatter(1000, "x");
  ScriptedLink link(chatter);
  EXPECT_EQ(Run(link).end, LoginEnd::kTimedOut);
}

TEST_F(LoginTest, ANameTakenWhileANewCallerChoosesIsAskedAgain) {
  ScriptedLink link({"Jane Caller\r", "y\r", "secret1\r", "secret1\r", "Jane Two\r", "y\r",
                     "secret2\r", "secret2\r"});
  bool once = false;
  link.onSend = [&](const std::string& sent) {
    if (!once && sent.find("Join as a new caller") != std::string::npos) {
      once = true;
      Known("jane caller", "theirs");
    }
  };
  LoginResult r = Run(link);
  ASSERT_EQ(r.end, LoginEnd::kLoggedIn) << link.sent;
  EXPECT_EQ(r.user.name, "Jane Two");
  EXPECT_NE(link.sent.find("Someone took that name a moment ago."), std::string::npos);
  std::optional<User> theirs;
  ASSERT_TRUE(users.Find("Jane Caller", theirs));
  EXPECT_TRUE(VerifyPassword(theirs->hash, "theirs"));
}

}  // namespace
}  // namespace kvl::host
