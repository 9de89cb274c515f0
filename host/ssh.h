// kvlhost's SSH front on libssh: host keys, and a call's SSH side in its own
// process (key exchange, log-in against the accounts, the session channel,
// every other request refused), relaying to the door's telnet socket.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/accounts.h"
#include "host/login.h"
#include "host/users.h"

struct ssh_session_struct;
struct ssh_event_struct;
struct ssh_channel_struct;

namespace kvl::host {

// The door folder's own keys, made on first start.
constexpr const char* kEd25519KeyFile = "KVLHOST_ED25519_KEY";
constexpr const char* kRsaKeyFile = "KVLHOST_RSA_KEY";

struct HostKey {
  std::string path;
  std::string type;         // "ssh-ed25519", "ssh-rsa"
  std::string fingerprint;  // "SHA256:..." as ssh-keygen -l gives it
  std::string secret;       // the private key, OpenSSH text form
};

// `files`, or without any the door folder's two keys, made when missing (mode
// 0600, `owner`'s). A key file the group or others may read or write is refused.
bool LoadHostKeys(const std::vector<std::string>& files, std::vector<HostKey>& keys,
                  std::string& error, FileOwner owner = {});
// "ssh-ed25519 SHA256:... ssh-rsa SHA256:..." for the log.
std::string FingerprintsText(const std::vector<HostKey>& keys);

struct SshRules {
  double authSeconds = 30;  // key exchange to the start of the session
  LoginRules login;
};

// What the SSH side learnt before the session began.
struct SshOpening {
  LoginEnd end = LoginEnd::kFailed;  // kLoggedIn once a shell or exec request came
  std::optional<User> known;         // logged in with an account's password
  std::string userName;              // as the client sent it
  std::string method;                // "password", "keyboard-interactive"
  std::string term = "unknown";
  int columns = 0, rows = 0;
  std::string error;
};

class SshServer {
 public:
  SshServer(const std::vector<HostKey>& keys, Accounts& accounts, const SshRules& rules,
            LoginEvents& events);
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // Key exchange and log-in on `fd` (which it takes), then the session
  // channel's requests until a shell or exec request; by `deadline` on a
  // monotonic clock. A user name without an account gets in with any password.
  SshOpening Open(int fd, double deadline);

  // Each request refused, named for the log.
  void OnRefused(std::function<void(const std::string&)> refused);
  // `readable()` whenever `fd` is, while the relay runs, until it returns false.
  void Watch(int fd, std::function<bool()> readable);

  enum class RelayEnd { kDoorEnded, kCallerGone, kStopped };
  // Between the channel and `doorFd`, where the door speaks telnet: the relay
  // answers its offers, takes its commands out and doubles 255 toward it.
  // Until the door's end closes, the caller goes, or `stopFd` is readable.
  RelayEnd Relay(int doorFd, int stopFd);
  // `lastWords` on the channel, exit status 0, EOF, close and disconnect.
  void Close(std::string_view lastWords);

  struct State;

 private:
  State* s_;
};

// A call over SSH, in the process forked for it: the SSH side here, and in a
// child of its own the telnet log-in and the door on one end of a socket pair:
// `doorSide(fd, known, reportFd)` never returns. The child's report lines go
// on to `reportFd`, then "STARTED" once the door runs, and at the end
// "CLOSED how status" (the door's exit status).
struct SshCall {
  std::vector<HostKey> keys;
  SshRules rules;
  std::string accounts;  // the database's path
  std::string peer;      // for the log
  int reportFd = -1;
  std::function<void(int doorFd, const std::optional<User>& known, int reportFd)> doorSide;
};
[[noreturn]] void RunSshCall(const SshCall& call, int sock);

}  // namespace kvl::host
