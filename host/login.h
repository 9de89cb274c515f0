// The log-in screen of kvlhost: a caller's name, then a password, on any line
// that yields the caller's data bytes and takes text to send.
#pragma once

#include <string>
#include <string_view>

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

// What the host hears of a log-in as it happens (for its log and its count of
// failures by address).
class LoginEvents {
 public:
  virtual ~LoginEvents() = default;
  virtual void WrongPassword(const std::string& name) = 0;
  virtual void NewCaller(const std::string& name) = 0;
};

struct LoginRules {
  double timeoutSeconds = 60;
  int tries = 3;
  // The pause after the first wrong password; each one after it doubles.
  double firstPause = 1;
  HashCost cost = HashCost::Interactive();
};

enum class LoginEnd { kLoggedIn, kWrongPasswords, kTimedOut, kHungUp, kFailed };

struct LoginResult {
  LoginEnd end = LoginEnd::kFailed;
  User user;          // when logged in
  std::string name;   // the name given last, if any (for the log)
  std::string error;  // kFailed: why
};

LoginResult RunLogin(LoginLink& link, const UsersFile& users, const LoginRules& rules,
                     LoginEvents& events);

// How each way of ending is named in the log.
const char* LoginEndText(LoginEnd end);

}  // namespace kvl::host
