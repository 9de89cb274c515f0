#include "host/login.h"

#include <algorithm>

#include "host/aside.h"
#include "scores/scores.h"

namespace kvl::host {

namespace {

const char kTooManyNew[] =
    "No more new callers from your address this hour.  Please call again later.\r\n";

constexpr char kBell = 7, kBackspace = 8, kDelete = 127, kEscape = 27;

enum class Echo { kText, kNothing };

struct Field {
  bool ok = false;
  LoginEnd end = LoginEnd::kFailed;  // when not ok
  std::string text;
};

class Reader {
 public:
  explicit Reader(LoginLink& link) : link_(link) {}

  // One line of at most `max` bytes. Erase keys take back a byte; escape
  // sequences (cursor keys and the like) and other control bytes are dropped;
  // bytes past the limit ring the bell. A password takes bytes 128 to 255 too.
  Field Line(std::size_t max, Echo echo, double deadline) {
    deadline_ = deadline;
    Field f;
    for (;;) {
      int b = link_.Next(deadline_);
      if (b == LoginLink::kTimedOut || b == LoginLink::kHungUp) {
        f.end = b == LoginLink::kTimedOut ? LoginEnd::kTimedOut : LoginEnd::kHungUp;
        return f;
      }
      // CR LF and CR NUL are one Enter, as the telnet machine gives them;
      // its LF may still come after a CR the machine has already handed on.
      bool afterCr = afterCr_;
      afterCr_ = b == '\r';
      if (afterCr && (b == '\n' || b == 0)) continue;
      if (b == '\r' || b == '\n') {
        link_.Send("\r\n");
        f.ok = true;
        return f;
      }
      if (b == kBackspace || b == kDelete) {
        if (!f.text.empty()) {
          f.text.pop_back();
          if (echo == Echo::kText) link_.Send("\b \b");
        }
        continue;
      }
      if (b == kEscape) {
        if (!SkipEscape(f)) return f;
        continue;
      }
      bool printable = b >= 0x20 && b <= 0x7e;
      bool high = b >= 0x80 && echo == Echo::kNothing;
      if (!printable && !high) continue;
      if (f.text.size() >= max) {
        link_.Send(std::string(1, kBell));
        continue;
      }
      f.text += static_cast<char>(b);
      if (echo == Echo::kText) link_.Send(std::string(1, static_cast<char>(b)));
    }
  }

 private:
  // ESC [ or ESC O, parameters, one final byte; or ESC and one byte.
  bool SkipEscape(Field& f) {
    int b = link_.Next(deadline_);
    if (b < 0) return Ended(f, b);
    if (b != '[' && b != 'O') return true;
    for (;;) {
      b = link_.Next(deadline_);
      if (b < 0) return Ended(f, b);
      if (b >= 0x40 && b <= 0x7e) return true;
      if (b < 0x20 || b > 0x3f) return true;  // no sequence after all
    }
  }
  static bool Ended(Field& f, int b) {
    f.end = b == LoginLink::kTimedOut ? LoginEnd::kTimedOut : LoginEnd::kHungUp;
    return false;
  }

  LoginLink& link_;
  double deadline_ = 0;
  bool afterCr_ = false;
};

std::string Trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  std::size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

LoginResult Ended(LoginEnd end, const std::string& name) {
  LoginResult r;
  r.end = end;
  r.name = name;
  return r;
}

}  // namespace

const char* LoginEndText(LoginEnd end) {
  switch (end) {
    case LoginEnd::kLoggedIn:
      return "logged-in";
    case LoginEnd::kWrongPasswords:
      return "wrong-passwords";
    case LoginEnd::kTimedOut:
      return "log-in-timed-out";
    case LoginEnd::kHungUp:
      return "hung-up-at-log-in";
    case LoginEnd::kTooManyNew:
      return "new-callers-limited";
    case LoginEnd::kFailed:
      return "host-failure";
  }
  return "?";
}

PasswordCheck CheckPassword(const User& known, std::string_view password, double& deadline,
                            Accounts& accounts, LoginEvents& events,
                            const std::function<bool(double)>& pause) {
  double wait = events.GuessWait(known.name);
  if (wait > 0) {
    deadline += wait;  // the time limit is the caller's own, the wait comes on top
    if (!pause(wait)) return PasswordCheck::kHungUp;
  }
  if (!events.HashTurn(deadline)) return PasswordCheck::kTimedOut;
  std::string typed(password);
  auto checked = Aside([&] { return std::string(VerifyPassword(known.hash, typed) ? "Y" : "N"); });
  bool right = checked == "Y";
  events.HashDone();
  if (right) {
    events.RightPassword(known.name);
    return PasswordCheck::kRight;
  }
  events.WrongPassword(known.name);
  accounts.WrongPassword(known.name);
  return PasswordCheck::kWrong;
}

LoginResult RunLogin(LoginLink& link, Accounts& accounts, const LoginRules& rules,
                     LoginEvents& events, const std::string& authenticated) {
  Reader in(link);
  double deadline = link.Now() + rules.timeoutSeconds;
  double nameDeadline = std::min(deadline, link.Now() + rules.nameSeconds);
  std::string name;
  auto end = [&](LoginEnd how) {
    if (how == LoginEnd::kTimedOut) link.Send("\r\nTime is up.  Goodbye.\r\n");
    return Ended(how, name);
  };
  auto failed = [&](const std::string& why) {
    link.Send("The host cannot read its list of callers.  Please call again later.\r\n");
    LoginResult r = Ended(LoginEnd::kFailed, name);
    r.error = why;
    return r;
  };
  auto loggedIn = [&](const User& user) {
    accounts.LoggedIn(user.name);
    LoginResult r = Ended(LoginEnd::kLoggedIn, user.name);
    r.user = user;
    return r;
  };

  if (!authenticated.empty()) {
    name = authenticated;
    User known;
    auto found = accounts.Find(StoredName(authenticated), known);
    if (found != Accounts::Result::kOk) return failed(accounts.Error());
    link.Send("\r\nKorvalo\r\n\r\nWelcome back, " + known.name + ".\r\n");
    return loggedIn(known);
  }

  link.Send("\r\nKorvalo\r\n\r\nYour name logs you in; a name new here joins as a new caller.\r\n");
  bool named = false;
  for (;;) {
    link.Send("\r\nYour name: ");
    Field f = in.Line(kNameMax, Echo::kText, named ? deadline : nameDeadline);
    if (!f.ok) return end(f.end);
    std::string typed = Trimmed(f.text);
    if (typed.empty()) continue;
    if (!named) events.Named();
    named = true;
    // The door's own folding: the name the account has is the name of its record.
    name = StoredName(typed);
    if (!ValidName(name)) continue;  // unreachable for what the reader lets in

    User known;
    auto found = accounts.Find(name, known);
    if (found == Accounts::Result::kFailed) return failed(accounts.Error());

    if (found == Accounts::Result::kOk) {
      name = known.name;
      for (int attempt = 1; attempt <= rules.tries; ++attempt) {
        link.Send("Password: ");
        Field pw = in.Line(kPasswordMax, Echo::kNothing, deadline);
        if (!pw.ok) return end(pw.end);
        auto check = CheckPassword(known, pw.text, deadline, accounts, events,
                                   [&](double seconds) { return link.Pause(seconds); });
        if (check == PasswordCheck::kHungUp) return end(LoginEnd::kHungUp);
        if (check == PasswordCheck::kTimedOut) return end(LoginEnd::kTimedOut);
        if (check == PasswordCheck::kRight) {
          link.Send("\r\nWelcome back, " + known.name + ".\r\n");
          return loggedIn(known);
        }
        link.Send("Wrong password.\r\n");
      }
      link.Send("Too many wrong passwords.  Goodbye.\r\n");
      return end(LoginEnd::kWrongPasswords);
    }

    if (!NewNameAllowed(name)) {
      link.Send("A new name has " + std::to_string(kNewNameMin) + " to " +
                std::to_string(kNameMax) +
                " letters, digits, blanks and ' . - _ (no blank first or last).\r\n");
      continue;
    }
    if (rules.scoreFileHolds && rules.scoreFileHolds(name)) {
      link.Send("That name is taken on this board.\r\n");
      continue;
    }
    auto may = accounts.MayAdd(rules.addressKey);
    if (may == Accounts::Result::kFailed) return failed(accounts.Error());
    if (may == Accounts::Result::kTooMany) {
      link.Send(kTooManyNew);
      return end(LoginEnd::kTooManyNew);
    }
    link.Send("\"" + name + "\" is new here.  Join as a new caller (Y/N)? ");
    Field yes = in.Line(3, Echo::kText, deadline);
    if (!yes.ok) return end(yes.end);
    std::string answer = Trimmed(yes.text);
    if (answer != "Y" && answer != "y") continue;

    for (;;) {
      link.Send("Choose a password (" + std::to_string(kPasswordMin) + " to " +
                std::to_string(kPasswordMax) + " characters, not shown): ");
      Field first = in.Line(kPasswordMax, Echo::kNothing, deadline);
      if (!first.ok) return end(first.end);
      if (first.text.size() < kPasswordMin) {
        link.Send("That is too short.\r\n");
        continue;
      }
      if (CommonPassword(first.text)) {
        link.Send("That one is too common.  Please choose another.\r\n");
        continue;
      }
      link.Send("The same password again: ");
      Field second = in.Line(kPasswordMax, Echo::kNothing, deadline);
      if (!second.ok) return end(second.end);
      if (second.text != first.text) {
        link.Send("The two were not the same.\r\n");
        continue;
      }
      if (!events.HashTurn(deadline)) return end(LoginEnd::kTimedOut);
      std::string hash = Aside([&] { return HashPassword(first.text, rules.cost); }).value_or("");
      events.HashDone();
      User user;
      auto added = hash.empty() ? Accounts::Result::kFailed
                                : accounts.Add(name, hash, rules.addressKey, user);
      if (added == Accounts::Result::kOk) {
        events.NewCaller(name);
        link.Send("Welcome, " + name + ".\r\n");
        return loggedIn(user);
      }
      if (added == Accounts::Result::kTaken) {
        link.Send("Someone took that name a moment ago.  Please choose another.\r\n");
        break;
      }
      if (added == Accounts::Result::kTooMany) {
        link.Send(kTooManyNew);
        return end(LoginEnd::kTooManyNew);
      }
      link.Send("Your name could not be stored.  Please call again later.\r\n");
      LoginResult r = Ended(LoginEnd::kFailed, name);
      r.error = hash.empty() ? "cannot hash a password" : accounts.Error();
      return r;
    }
  }
}

}  // namespace kvl::host
