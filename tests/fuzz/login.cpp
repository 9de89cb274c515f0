// kvlhost's log-in fed whatever a network peer may send: it ends within its
// minute, sends back nothing but printable text and the line's own controls,
// logs in only a valid name, and leaves the users file readable and whole.
#include "host/login.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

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
  void WrongPassword(const std::string&) override {}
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

// One known caller, "Jane Caller" with the password "secret1".
const std::string& KnownFile() {
  static std::string text = "Jane Caller\t" + HashPassword("secret1", HashCost::Least()) + "\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string path = Folder() + "/KVLHOST.USR";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << KnownFile();
  UsersFile users(path);
  LoginRules rules;
  rules.cost = HashCost::Least();
  BytesLink link(fuzz::Bytes(bytes, size));
  Quiet quiet;
  LoginResult r = RunLogin(link, users, rules, quiet);

  fuzz::Expect(link.Now() <= rules.timeoutSeconds + 0.01 || link.paused > 0,
               "the log-in outlived its minute");
  fuzz::Expect(link.Now() <= rules.timeoutSeconds + link.paused + 0.01,
               "the log-in outlived its minute and its pauses");
  for (char c : link.sent) {
    unsigned char b = static_cast<unsigned char>(c);
    fuzz::Expect((b >= 0x20 && b < 0x7f) || c == '\r' || c == '\n' || c == '\b' || c == '\a',
                 "a byte that is no text sent back to the caller");
  }
  if (r.end == LoginEnd::kLoggedIn) {
    fuzz::Expect(ValidName(r.user.name), "logged in under a name out of form");
    fuzz::Expect(VerifyPassword(r.user.hash, "secret1") || !SameName(r.user.name, "Jane Caller"),
                 "Jane Caller's account taken over");
  }
  fuzz::Expect(r.end != LoginEnd::kFailed, "the users file failed: " + r.error);
  std::optional<User> jane;
  fuzz::Expect(users.Find("jane caller", jane) && jane && VerifyPassword(jane->hash, "secret1"),
               "the known caller lost");
  return 0;
}
