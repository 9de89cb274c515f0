// The log-in screen of kvlhost: a caller's name, then a password, on any line
// that yields the caller's data bytes and takes text to send.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/accounts.h"
#include "host/users.h"

namespace kvl::host {

class LoginLink {
 public:
  virtual ~LoginLink() = default;
  static constexpr int kTimedOut = -1, kHungUp = -2;
  // The caller's next data byte, kTimedOut once Now() reaches `deadline`, or kHungUp.
  virtual int Next(double deadline) = 0;
  virtual void Send(std::string_view text) = 0;
  // Seconds on a clock that only goes forward.
  virtual double Now() = 0;
  // Waits `seconds`, throwing away what the caller types meanwhile; false if
  // the caller hung up.
  virtual bool Pause(double seconds) = 0;
};

// The host's side of a log-in: its limits, shared by every call, and what it
// hears for its log. The listener answers these over the call's channel.
class LoginEvents {
 public:
  virtual ~LoginEvents() = default;
  // The caller typed a first name: the call no longer gives up its slot to a newer one.
  virtual void Named() {}
  // Seconds to wait before a password for `name` is checked (the name's and the
  // address's recent wrong tries).
  virtual double GuessWait(const std::string& name) = 0;
  virtual void WrongPassword(const std::string& name) = 0;
  virtual void RightPassword(const std::string& name) = 0;
  // A turn of the bounded hashing, waited for until `deadline`; false when it passed.
  virtual bool HashTurn(double deadline) = 0;
  virtual void HashDone() = 0;
  virtual void NewCaller(const std::string& name) = 0;
};

struct LoginRules {
  double timeoutSeconds = 60;
  double nameSeconds = 30;  // until a first name is typed
  int tries = 3;
  HashCost cost = HashCost::Interactive();
  // Whether KVL.SCO holds a record of this name (as stored, letter case aside);
  // unset: none does.
  std::function<bool(const std::string&)> scoreFileHolds;
  std::string addressKey;  // the registrations' count is kept by it
};

// A password given for `known`: the name's and the address's wait (`pause`; false
// when the caller hung up meanwhile), which moves `deadline` on, a hashing turn
// until `deadline`, the Argon2id check, and the try reported to the host and, a
// wrong one, to the accounts.
enum class PasswordCheck { kRight, kWrong, kTimedOut, kHungUp };
PasswordCheck CheckPassword(const User& known, std::string_view password, double& deadline,
                            Accounts& accounts, LoginEvents& events,
                            const std::function<bool(double)>& pause);

enum class LoginEnd { kLoggedIn, kWrongPasswords, kTimedOut, kHungUp, kTooManyNew, kFailed };

struct LoginResult {
  LoginEnd end = LoginEnd::kFailed;
  User user;          // when logged in
  std::string name;   // the name given last, if any (for the log)
  std::string error;  // kFailed: why
};

// `authenticated`: a name a front has already let in (an SSH key); the dialog is
// skipped for the account of that name.
LoginResult RunLogin(LoginLink& link, Accounts& accounts, const LoginRules& rules,
                     LoginEvents& events, const std::string& authenticated = "");

// How each way of ending is named in the log.
const char* LoginEndText(LoginEnd end);

}  // namespace kvl::host
