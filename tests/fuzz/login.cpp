// kvlhost's log-in fed whatever a network peer may send: it ends within its
// minute, sends back nothing but printable text and the line's own controls,
// logs in only a valid name, and leaves the known caller's account as it was.
#include "host/login.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/accounts.h"
#include "host/users.h"
#include "tests/fuzz/fuzz_call.h"

using namespace kvl;
using namespace kvl::host;

namespace {

// The peer's bytes, then silence until the deadline.
class BytesLink : public LoginLink {
 public:
  explicit BytesLink(std::string in) : in_(std::move(in)) {}
  int Next(double deadline) override {
    if (now_ >= deadline) return kTimedOut;
    if (at_ >= in_.size()) {
      now_ = deadline;
      return kTimedOut;
    }
    now_ += 0.01;
    return static_cast<unsigned char>(in_[at_++]);
  }
  void Send(std::string_view text) override { sent += text; }
  double Now() override { return now_; }
  bool Pause(double seconds) override {
    now_ += seconds;
    paused += seconds;
    return true;
  }
  std::string sent;
  double paused = 0;

 private:
  std::string in_;
  std::size_t at_ = 0;
  double now_ = 0;
};

class Quiet : public LoginEvents {
 public:
  double GuessWait(const std::string&) override { return 0; }
  void WrongPassword(const std::string&) override {}
  void RightPassword(const std::string&) override {}
  bool HashTurn(double) override { return true; }
  void HashDone() override {}
  void NewCaller(const std::string&) override {}
};

const std::string& Folder() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/kvl-fuzz-login.XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) fuzz::Fault("no temporary folder");
    return std::string(made);
  }();
  return dir;
}

// The accounts, with one known caller, "Jane Caller" with the password "goblet42".
Accounts& Store() {
  static Accounts* accounts = [] {
    std::string path = Folder() + "/KVLHOST.DB", error;
    std::vector<std::string> notes;
    auto* a = new Accounts;
    User u;
    if (!PrepareAccounts(path, "", error, notes) || !a->Open(path) ||
        a->Add("Jane Caller", HashPassword("goblet42", HashCost::Least()), "", u) !=
            Accounts::Result::kOk)
      fuzz::Fault("no accounts: " + error + a->Error());
    return a;
  }();
  return *accounts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  Accounts& accounts = Store();
  LoginRules rules;
  rules.cost = HashCost::Least();
  BytesLink link(fuzz::Bytes(bytes, size));
  Quiet quiet;
  LoginResult r = RunLogin(link, accounts, rules, quiet);

  fuzz::Expect(link.Now() <= rules.timeoutSeconds + link.paused + 0.01,
               "the log-in outlived its minute and its pauses");
  for (char c : link.sent) {
    unsigned char b = static_cast<unsigned char>(c);
    fuzz::Expect((b >= 0x20 && b < 0x7f) || c == '\r' || c == '\n' || c == '\b' || c == '\a',
                 "a byte that is no text sent back to the caller");
  }
  if (r.end == LoginEnd::kLoggedIn) {
    fuzz::Expect(ValidName(r.user.name), "logged in under a name out of form");
    bool jane = SameName(r.user.name, "Jane Caller");
    fuzz::Expect(!jane || VerifyPassword(r.user.hash, "goblet42"),
                 "Jane Caller's account taken over");
    if (!jane) accounts.Remove(r.user.name);  // the next input starts from one caller again
  }
  fuzz::Expect(r.end != LoginEnd::kFailed, "the accounts failed: " + r.error);
  User jane;
  fuzz::Expect(accounts.Find("jane caller", jane) == Accounts::Result::kOk &&
                   VerifyPassword(jane.hash, "goblet42"),
               "the known caller lost");
  return 0;
}
