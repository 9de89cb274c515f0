/*
 * Carries one SSH caller from key exchange to goodbye, in a process that ends with the call.
 * libssh is driven by polling: its callbacks leave what happened in the flags and buffers of one
 * shared State, and the loops of Open, Relay and Close act on them between polls. Open must have
 * logged the caller in before Relay runs, and Close comes last. RunSshCall makes these calls,
 * forks the door side, joins it to the relay by a socket pair that speaks telnet, and passes
 * report lines between it and the host. The host keys come in as text, loaded or made beforehand.
 */
#include "host/ssh.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <libtelnet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/log.h"
#include "host/server.h"
#include "host/ssh_module.h"
#include "platform/posix/clock.h"
#include "platform/posix/files.h"
#include "platform/posix/telnet.h"
#include "scores/scores.h"

namespace kvl::host {

namespace {

double Now() { return MonotonicSeconds(); }

// Measured against the monotonic clock, so that a signal that cuts nanosleep short leads to
// another sleep for the rest. 2.25 seconds becomes tv_sec 2 and tv_nsec 250000000.
void Sleep(double seconds) {
  double until = Now() + seconds;
  for (double left = seconds; left > 0; left = until - Now()) {
    timespec ts{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
    nanosleep(&ts, nullptr);
  }
}

// Appends the key's text to `text`. The checks are made on the open descriptor, not on the path,
// so the file checked is the file read. O_NOFOLLOW makes a symbolic link at the last part of the
// path fail in open.
bool ReadFile(const std::string& path, std::string& text, std::string& error) {
  // O_NONBLOCK: a FIFO at the key is refused below, never waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": not a file";
    close(fd);
    return false;
  }
  // Any right for group or others refuses the key: 0640 & 077 leaves 040, while 0600 leaves 0.
  if (st.st_mode & 077) {
    error = path + ": others may read this private key (chmod 600 " + path + ")";
    close(fd);
    return false;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return true;
}

// A new key written whole or not at all: a temporary file of mode 0600 beside
// it, synced, then linked into place, so that a key already there is never replaced.
bool MakeKey(const std::string& path, enum ssh_keytypes_e type, int bits, FileOwner owner,
             std::string& error) {
  ssh_key key = nullptr;
  if (ssh_pki_generate(type, bits, &key) != SSH_OK) {
    error = path + ": the key cannot be made";
    return false;
  }
  char* text = nullptr;
  int rc = ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text);
  ssh_key_free(key);
  if (rc != SSH_OK) {
    error = path + ": the key cannot be written";
    return false;
  }
  std::string body = text;
  ssh_string_free_char(text);
  std::string temp = path + ".new";
  // A temporary file left by an earlier run would make the O_EXCL open below fail.
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    // The owner is set while the key still has its temporary name, so it is right from the moment
    // the key appears at `path`.
    ok = fchown(fd, owner.uid, owner.gid) == 0;
    WriteAll(fd, body);
    // `ok` stands last in these two lines so that fsync and close run even after an earlier
    // failure; the other way round the descriptor would stay open.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
  }
  // link fails with EEXIST where rename would replace the file. A key that someone else put there
  // meanwhile counts as success, and the caller then loads that one.
  ok = ok && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  // Before the unlink below, which may change errno.
  if (!ok) error = path + ": " + std::strerror(errno);
  unlink(temp.c_str());
  return ok;
}

// Fills `out` from the private key at `path`: the fingerprint is taken from the public half, and
// the private text is kept as read, because Open imports it afresh for its own bind.
bool LoadKey(const std::string& path, HostKey& out, std::string& error) {
  std::string text;
  if (!ReadFile(path, text, error)) return false;
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    error = path + ": not a private key libssh can read";
    return false;
  }
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  ssh_key pub = nullptr;
  bool ok = ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK &&
            ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0;
  if (ok) {
    char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    out.fingerprint = fp ? fp : "";
    ssh_string_free_char(fp);
    ssh_clean_pubkey_hash(&hash);
  }
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  out.type = type ? type : "?";
  out.path = path;
  out.secret = text;
  ssh_key_free(pub);
  ssh_key_free(key);
  if (!ok || out.fingerprint.empty()) error = path + ": no fingerprint";
  return ok && !out.fingerprint.empty();
}

// The relay's answers to the door's telnet: it echoes and suppresses
// go-ahead as it offers, either side may send in binary, the relay itself
// does neither echo nor anything else.
const telnet_telopt_t kPeerOptions[] = {
    {telnet::kBinary, TELNET_WILL, TELNET_DO},
    {telnet::kEcho, TELNET_WONT, TELNET_DO},
    {telnet::kSuppressGoAhead, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

// With no files given, the host's own two keys are used and a missing one is made first, for
// `owner`. Files named by the caller are not created. On failure `keys` keeps those loaded before
// the bad one.
bool LoadHostKeys(const std::vector<std::string>& files, std::vector<HostKey>& keys,
                  std::string& error, FileOwner owner) {
  keys.clear();
  std::vector<std::string> paths = files;
  if (paths.empty()) {
    struct Own {
      const char* path;
      enum ssh_keytypes_e type;
      int bits;
    };
    for (Own own :
         {Own{kEd25519KeyFile, SSH_KEYTYPE_ED25519, 0}, Own{kRsaKeyFile, SSH_KEYTYPE_RSA, 3072}}) {
      if (access(own.path, F_OK) != 0 && !MakeKey(own.path, own.type, own.bits, owner, error))
        return false;
      paths.push_back(own.path);
    }
  }
  for (const auto& path : paths) {
    HostKey key;
    if (!LoadKey(path, key, error)) return false;
    keys.push_back(key);
  }
  return true;
}

// One line for all keys, each as its type and fingerprint with a space between: "ssh-ed25519
// SHA256:... ssh-rsa SHA256:...".
std::string FingerprintsText(const std::vector<HostKey>& keys) {
  std::string text;
  for (const auto& k : keys) text += (text.empty() ? "" : " ") + k.type + " " + k.fingerprint;
  return text;
}

// Handed to the libssh and libtelnet callbacks as their user pointer, so it must stay at one
// address while the session lives. The keys, accounts and events are references and must outlive
// it; the rules are a copy.
struct SshServer::State {
  const std::vector<HostKey>& keys;
  Accounts& accounts;
  SshRules rules;
  LoginEvents& events;
  std::function<void(const std::string&)> refused;
  // A descriptor polled along with the relay. Its callback sets `done` once `readable` returns
  // false; Relay then takes it off the event and sets `fd` to -1, so that it is not removed twice.
  struct Watched {
    int fd;
    std::function<bool()> readable;
    bool done = false;
  };
  std::vector<Watched> watched;

  ssh_bind bind = nullptr;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  ssh_channel channel = nullptr;
  // libssh keeps pointers to these two structs instead of copying them, so they live here and not
  // on the stack of the function that fills them.
  ssh_server_callbacks_struct serverCallbacks{};
  ssh_channel_callbacks_struct channelCallbacks{};
  int rawFd = -1;  // a copy of the caller's socket, to wait for its close

  // Filled in by the callbacks as the log-in goes on, so a failed one still tells the last name
  // and method tried.
  SshOpening opening;
  bool authenticated = false;
  bool started = false;
  bool ptyAsked = false;
  // Counted over both log-in methods together: changing from one to the other wins no further
  // tries.
  int wrong = 0;
  bool named = false;
  std::string kbdintUser;
  // Set by the channel's end or close and by a failed write or poll. It is not cleared again.
  bool callerGone = false;

  telnet_t* telnet = nullptr;
  int doorFd = -1;
  std::string toDoor;    // the caller's bytes, held until the relay starts
  std::string toCaller;  // the door's data bytes, not yet on the channel
  // Kept between telnet events, since a CR may end one and its NUL begin the next.
  bool afterCr = false;
  bool doorEnded = false, stopped = false;

  State(const std::vector<HostKey>& k, Accounts& a, const SshRules& r, LoginEvents& e)
      : keys(k), accounts(a), rules(r), events(e) {}

  // The password of `user`: an account's, or any for a name without one.
  int Check(const char* user, const char* password, const char* method) {
    opening.userName = user ? user : "";
    opening.method = method;
    // Once the tries are used up, even the right password is denied.
    if (wrong >= rules.login.tries) return SSH_AUTH_DENIED;
    // The name as the door stores it: the account, the record and the log agree.
    std::string name = StoredName(opening.userName);
    User found;
    auto r = ValidName(name) ? accounts.Find(name, found) : Accounts::Result::kNone;
    if (r == Accounts::Result::kFailed) {
      // Open's loop notices this case by the error text, not by kFailed.
      opening.end = LoginEnd::kFailed;
      opening.error = accounts.Error();
      return SSH_AUTH_DENIED;
    }
    // A name without an account, or one that is not valid, gets in with any password. `known`
    // stays empty, which is how the door side can tell such a caller from an account's.
    if (r == Accounts::Result::kNone) {
      authenticated = true;
      return SSH_AUTH_SUCCESS;
    }
    // An account's name: the call no longer gives its log-in slot up to a newer one.
    if (!named) events.Named();
    named = true;
    // The telnet port's limits: the name's and the address's wait, a hashing turn.
    double deadline = Now() + rules.login.timeoutSeconds;
    auto check = CheckPassword(found, password ? password : "", deadline, accounts, events,
                               [](double seconds) { return Sleep(seconds), true; });
    if (check == PasswordCheck::kTimedOut) {
      opening.end = LoginEnd::kTimedOut;
      return SSH_AUTH_DENIED;
    }
    if (check == PasswordCheck::kRight) {
      accounts.LoggedIn(found.name);
      opening.known = found;
      authenticated = true;
      return SSH_AUTH_SUCCESS;
    }
    // With three tries, the third wrong password brings `wrong` to 3 and sets the end that makes
    // Open return.
    if (++wrong >= rules.login.tries) opening.end = LoginEnd::kWrongPasswords;
    return SSH_AUTH_DENIED;
  }

  static int OnPassword(ssh_session, const char* user, const char* password, void* self) {
    return static_cast<State*>(self)->Check(user, password, "password");
  }

  // Gives the call its one session channel and hooks up its callbacks. A null return makes libssh
  // refuse the channel, which happens before authentication and for a second channel.
  static ssh_channel OnSessionChannel(ssh_session, void* self) {
    State& s = *static_cast<State*>(self);
    if (!s.authenticated || s.channel) {
      if (s.refused) s.refused("a second session channel");
      return nullptr;
    }
    s.channel = ssh_channel_new(s.session);
    ssh_callbacks_init(&s.channelCallbacks);
    s.channelCallbacks.userdata = &s;
    s.channelCallbacks.channel_data_function = OnData;
    s.channelCallbacks.channel_eof_function = OnEof;
    // End of input and close are handled alike: a client that shuts just its sending side also
    // ends the call.
    s.channelCallbacks.channel_close_function = OnEof;
    s.channelCallbacks.channel_pty_request_function = OnPty;
    s.channelCallbacks.channel_pty_window_change_function = OnWindow;
    s.channelCallbacks.channel_shell_request_function = OnShell;
    s.channelCallbacks.channel_exec_request_function = OnExec;
    ssh_set_channel_callbacks(s.channel, &s.channelCallbacks);
    return s.channel;
  }

  // The whole length is returned, for stderr data too, which is dropped. A smaller number would
  // tell libssh that the rest is unread, and it would offer it again.
  static int OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* self) {
    State& s = *static_cast<State*>(self);
    if (!is_stderr) s.ToDoor(std::string_view(static_cast<const char*>(data), len));
    return static_cast<int>(len);
  }

  static void OnEof(ssh_session, ssh_channel, void* self) {
    static_cast<State*>(self)->callerGone = true;
  }

  // The first request settles terminal name and size; a second is refused with -1. The size may
  // still change through OnWindow.
  static int OnPty(ssh_session, ssh_channel, const char* term, int width, int height, int, int,
                   void* self) {
    State& s = *static_cast<State*>(self);
    if (s.ptyAsked) return -1;
    s.ptyAsked = true;
    s.opening.term = term ? term : "";
    s.opening.columns = width;
    s.opening.rows = height;
    return 0;
  }

  static int OnWindow(ssh_session, ssh_channel, int width, int height, int, int, void* self) {
    State& s = *static_cast<State*>(self);
    s.opening.columns = width;
    s.opening.rows = height;
    return 0;
  }

  // Ends the loop in Open. A second shell or exec request on the channel is refused.
  static int OnShell(ssh_session, ssh_channel, void* self) {
    State& s = *static_cast<State*>(self);
    if (s.started) return -1;
    s.started = true;
    return 0;
  }

  static int OnExec(ssh_session session, ssh_channel channel, const char*, void* self) {
    return OnShell(session, channel, self);  // the command is the call, whatever it says
  }

  // Gets the requests the other callbacks do not take. Returning 0 means that the matter is
  // settled here, 1 that libssh sends its default refusal. Keyboard-interactive takes two rounds
  // of the same message type: the first sends the prompt, the second brings the answer.
  static int OnMessage(ssh_session session, ssh_message m, void* self) {
    State& s = *static_cast<State*>(self);
    int type = ssh_message_type(m), subtype = ssh_message_subtype(m);
    if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_INTERACTIVE) {
      if (!ssh_message_auth_kbdint_is_response(m)) {
        const char* user = ssh_message_auth_user(m);
        // Kept from the first round for the check in the second.
        s.kbdintUser = user ? user : "";
        const char* prompts[] = {"Password: "};
        // Zero tells the client not to show what is typed.
        char echo[] = {0};
        ssh_message_auth_interactive_request(m, "", "", 1, prompts, echo);
        return 0;
      }
      // One prompt was sent, so any other number of answers counts as a failed try, without a
      // password check and without adding to `wrong`.
      const char* answer = ssh_userauth_kbdint_getnanswers(session) == 1
                               ? ssh_userauth_kbdint_getanswer(session, 0)
                               : nullptr;
      if (answer &&
          s.Check(s.kbdintUser.c_str(), answer, "keyboard-interactive") == SSH_AUTH_SUCCESS) {
        ssh_message_auth_reply_success(m, 0);
        return 0;
      }
      // The last wrong try gets no answer but the hang-up, or the client asks again.
      if (s.opening.end == LoginEnd::kWrongPasswords) return 0;
      return 1;  // the default answer: failure, with the methods left
    }
    if (s.refused) s.refused(RequestName(m, type, subtype));
    return 1;
  }

  // The words for the log, such as "direct-tcpip localhost:25". An empty text means not worth
  // logging, and the wrapper made in OnRefused drops it. Authentication methods other than
  // publickey fall under this, among them the "none" request that clients commonly send first to
  // learn the methods.
  static std::string RequestName(ssh_message m, int type, int subtype) {
    switch (type) {
      case SSH_REQUEST_AUTH:
        return subtype == SSH_AUTH_METHOD_PUBLICKEY ? "publickey" : "";
      case SSH_REQUEST_CHANNEL_OPEN:
        if (subtype == SSH_CHANNEL_DIRECT_TCPIP) {
          const char* to = ssh_message_channel_request_open_destination(m);
          return std::string("direct-tcpip ") + (to ? to : "?") + ":" +
                 std::to_string(ssh_message_channel_request_open_destination_port(m));
        }
        if (subtype == SSH_CHANNEL_SESSION) return "a second session channel";
        return "channel of kind " + std::to_string(subtype);
      case SSH_REQUEST_CHANNEL:
        if (subtype == SSH_CHANNEL_REQUEST_X11) return "x11-req";
        if (subtype == SSH_CHANNEL_REQUEST_SUBSYSTEM) {
          const char* name = ssh_message_channel_request_subsystem(m);
          return std::string("subsystem ") + (name ? name : "?");
        }
        if (subtype == SSH_CHANNEL_REQUEST_ENV) return "";  // ignored, as any server may
        if (subtype == SSH_CHANNEL_REQUEST_UNKNOWN)
          return "channel request (auth-agent-req or other)";
        return "channel request of kind " + std::to_string(subtype);
      case SSH_REQUEST_GLOBAL:
        if (subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD) {
          const char* at = ssh_message_global_request_address(m);
          return std::string("tcpip-forward ") + (at ? at : "?") + ":" +
                 std::to_string(ssh_message_global_request_port(m));
        }
        if (subtype == SSH_GLOBAL_REQUEST_KEEPALIVE) return "";
        return "global request of kind " + std::to_string(subtype);
      default:
        return "";
    }
  }

  // Before Relay has made the telnet state the bytes are just stored. Afterwards "a\rb" goes out
  // as "a\r\0b" and "\r\n" stays as it is; a CR that ends the chunk counts as a lone one.
  // telnet_send also doubles any byte 255, which telnet would take for a command.
  void ToDoor(std::string_view data) {
    if (!telnet) {
      toDoor.append(data);
      return;
    }
    // A lone CR goes as CR NUL, as a telnet client sends Enter.
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
      out += data[i];
      if (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')) out += '\0';
    }
    telnet_send(telnet, out.data(), out.size());
  }

  static void OnTelnet(telnet_t*, telnet_event_t* ev, void* self) {
    State& s = *static_cast<State*>(self);
    if (ev->type == TELNET_EV_SEND) {
      WriteAll(s.doorFd, std::string_view(ev->data.buffer, ev->data.size));
    } else if (ev->type == TELNET_EV_DATA) {
      for (std::size_t i = 0; i < ev->data.size; ++i) {
        char c = ev->data.buffer[i];
        bool skip = s.afterCr && c == '\0';
        s.afterCr = c == '\r';
        if (!skip) s.toCaller += c;
      }
    }
  }

  static int OnDoorReadable(socket_t fd, int, void* self) {
    State& s = *static_cast<State*>(self);
    char buf[8192];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    // End of file or a real error. Relay sends what is left in `toCaller` before it acts on this
    // flag, so the door's last screen still goes out.
    if (n <= 0) {
      s.doorEnded = true;
      return 0;
    }
    telnet_recv(s.telnet, buf, static_cast<std::size_t>(n));
    return 0;
  }

  // The byte stays in the pipe, since Relay leaves its loop at the next look at the flag.
  static int OnStop(socket_t, int, void* self) {
    static_cast<State*>(self)->stopped = true;
    return 0;
  }

  bool Alive() const {
    return !callerGone && channel && ssh_channel_is_open(channel) && !ssh_channel_is_eof(channel) &&
           ssh_is_connected(session);
  }
};

SshServer::SshServer(const std::vector<HostKey>& keys, Accounts& accounts, const SshRules& rules,
                     LoginEvents& events)
    : s_(new State(keys, accounts, rules, events)) {}

// The event is freed before the session it polls.
SshServer::~SshServer() {
  if (s_->telnet) telnet_free(s_->telnet);
  if (s_->event) ssh_event_free(s_->event);
  // The channel is the session's: ssh_disconnect and ssh_free free it.
  if (s_->session) {
    ssh_disconnect(s_->session);
    ssh_free(s_->session);
  }
  if (s_->bind) ssh_bind_free(s_->bind);
  if (s_->rawFd >= 0) close(s_->rawFd);
  delete s_;
}

// Wrapped so that the callbacks may pass on an empty name for requests that need no log line.
void SshServer::OnRefused(std::function<void(const std::string&)> refused) {
  s_->refused = [refused](const std::string& what) {
    if (!what.empty()) refused(what);
  };
}

// To be called before Relay, which gives libssh the addresses of the list's elements: a later
// push_back could move them. `readable` returns false when its descriptor needs no more watching.
void SshServer::Watch(int fd, std::function<bool()> readable) {
  s_->watched.push_back({fd, std::move(readable)});
}

// Takes over `fd`: libssh owns it once accepted, and it is closed here if not. `deadline` is on
// the monotonic clock that Now reads. Returns a copy of the opening, with its end saying how the
// log-in went.
SshOpening SshServer::Open(int fd, double deadline) {
  State& s = *s_;
  // A second descriptor for the same socket, because libssh closes its own on disconnect while
  // Close still has to wait on the connection.
  s.rawFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  s.bind = ssh_bind_new();
  s.session = ssh_new();
  for (const auto& k : s.keys) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(k.secret.c_str(), nullptr, nullptr, nullptr, &key) == SSH_OK)
      ssh_bind_options_set(s.bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);  // the bind's from now on
  }
  if (ssh_bind_accept_fd(s.bind, s.session, fd) != SSH_OK) {
    s.opening.error = ssh_get_error(s.bind);
    close(fd);
    return s.opening;
  }
  // No compression at all: nothing is squeezed before the log-in, and a door's
  // screens are small.
  ssh_options_set(s.session, SSH_OPTIONS_COMPRESSION_C_S, "none");
  ssh_options_set(s.session, SSH_OPTIONS_COMPRESSION_S_C, "none");
  // libssh takes whole seconds: 2.3 seconds left become 3, and a deadline already past becomes 1.
  long timeout = std::max(1L, static_cast<long>(std::ceil(deadline - Now())));
  ssh_options_set(s.session, SSH_OPTIONS_TIMEOUT, &timeout);

  // Set up before the key exchange, so that they are in place when the first log-in request comes.
  ssh_callbacks_init(&s.serverCallbacks);
  s.serverCallbacks.userdata = &s;
  s.serverCallbacks.auth_password_function = State::OnPassword;
  s.serverCallbacks.channel_open_request_session_function = State::OnSessionChannel;
  ssh_set_server_callbacks(s.session, &s.serverCallbacks);
  ssh_set_message_callback(s.session, State::OnMessage, &s);
  ssh_set_auth_methods(s.session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);

  if (ssh_handle_key_exchange(s.session) != SSH_OK) {
    // libssh gives one error for both cases, so the clock decides between a caller too slow and
    // one who hung up.
    s.opening.end = Now() >= deadline ? LoginEnd::kTimedOut : LoginEnd::kHungUp;
    s.opening.error = ssh_get_error(s.session);
    return s.opening;
  }
  s.event = ssh_event_new();
  ssh_event_add_session(s.event, s.session);
  while (!s.started) {
    // These are the ends set inside callbacks, which cannot leave this loop themselves.
    if (s.opening.end == LoginEnd::kWrongPasswords || s.opening.end == LoginEnd::kTimedOut ||
        !s.opening.error.empty())
      return s.opening;
    double left = deadline - Now();
    if (left <= 0) {
      s.opening.end = LoginEnd::kTimedOut;
      return s.opening;
    }
    // Waits a second at most, then looks at the deadline again. The added millisecond keeps the
    // last fraction from becoming a zero timeout and a busy loop: 0.25 seconds left give 251 ms.
    int rc = ssh_event_dopoll(s.event, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
    if (rc == SSH_ERROR || !ssh_is_connected(s.session) || s.callerGone) {
      s.opening.end = LoginEnd::kHungUp;
      return s.opening;
    }
  }
  // A started shell is proof enough of a log-in: it needs the session channel, which is refused
  // before authentication.
  s.opening.end = LoginEnd::kLoggedIn;
  return s.opening;
}

// Passes bytes both ways until the host stops it, the caller goes or the door ends. It closes
// neither descriptor.
SshServer::RelayEnd SshServer::Relay(int doorFd, int stopFd) {
  State& s = *s_;
  // Set before the telnet state exists, as OnTelnet writes to it from the first byte sent.
  s.doorFd = doorFd;
  s.telnet = telnet_init(kPeerOptions, State::OnTelnet, 0, &s);
  std::string early;
  early.swap(s.toDoor);
  s.ToDoor(early);
  ssh_event_add_fd(s.event, doorFd, POLLIN, State::OnDoorReadable, &s);
  if (stopFd >= 0) ssh_event_add_fd(s.event, stopFd, POLLIN, State::OnStop, &s);
  for (auto& w : s.watched)
    ssh_event_add_fd(
        s.event, w.fd, POLLIN,
        [](socket_t, int, void* self) {
          auto& w = *static_cast<State::Watched*>(self);
          if (!w.done) w.done = !w.readable();
          return 0;
        },
        &w);
  RelayEnd end = RelayEnd::kCallerGone;
  for (;;) {
    while (!s.toCaller.empty() && s.Alive()) {
      // A write that waits for the caller's window runs the event's callbacks,
      // which may add to toCaller meanwhile: what they add goes next time.
      std::string out;
      out.swap(s.toCaller);
      if (ssh_channel_write(s.channel, out.data(), static_cast<uint32_t>(out.size())) == SSH_ERROR)
        s.callerGone = true;
    }
    // The order decides when several things happen at once: a stop by the host comes before a lost
    // caller, and a lost caller before the door's end.
    if (s.stopped) {
      end = RelayEnd::kStopped;
      break;
    }
    if (!s.Alive()) break;
    if (s.doorEnded) {
      end = RelayEnd::kDoorEnded;
      break;
    }
    if (ssh_event_dopoll(s.event, 1000) == SSH_ERROR) s.callerGone = true;
    // Done after the poll has returned, not in the callback, so that the event's list does not
    // change while libssh goes through it.
    for (auto& w : s.watched)
      if (w.done && w.fd >= 0) {
        ssh_event_remove_fd(s.event, w.fd);
        w.fd = -1;
      }
  }
  // Close goes on polling this event after the caller of Relay has closed these descriptors, so
  // they must be off it by then.
  ssh_event_remove_fd(s.event, doorFd);
  if (stopFd >= 0) ssh_event_remove_fd(s.event, stopFd);
  for (auto& w : s.watched)
    if (w.fd >= 0) ssh_event_remove_fd(s.event, w.fd);
  return end;
}

// Says the last words if the channel still stands, then ends channel, session and connection in
// that order. Each wait has a limit: 3 seconds for the client's close, 5 for the flush, 2 for the
// connection.
void SshServer::Close(std::string_view lastWords) {
  State& s = *s_;
  if (s.session && ssh_is_connected(s.session)) {
    if (s.channel && s.Alive()) {
      if (!lastWords.empty())
        ssh_channel_write(s.channel, lastWords.data(), static_cast<uint32_t>(lastWords.size()));
      // Sent before the channel is closed, so that the client ends with status 0.
      ssh_channel_request_send_exit_status(s.channel, 0);
      ssh_channel_send_eof(s.channel);
      ssh_channel_close(s.channel);
      // The client's close of the channel, before the connection goes: a
      // client told of neither takes it for a broken line.
      double until = Now() + 3;
      while (!s.callerGone && ssh_is_connected(s.session) && Now() < until && s.event)
        if (ssh_event_dopoll(s.event, 100) == SSH_ERROR) break;
    }
    ssh_blocking_flush(s.session, 5000);
    ssh_disconnect(s.session);
    // ssh_disconnect frees the session's channels, so the pointer is dropped with them.
    s.channel = nullptr;
  }
  if (s.rawFd >= 0) {
    // Closing with the caller's last packets unread would reset the
    // connection and could lose what was just sent: wait for its close.
    shutdown(s.rawFd, SHUT_WR);
    double until = Now() + 2;
    char buf[1024];
    for (double left = 2; left > 0; left = until - Now()) {
      pollfd p{s.rawFd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) break;
      // What still comes in is thrown away. Zero means that the caller has closed; EAGAIN, after a
      // wake-up with nothing to read, just goes round again within the two seconds.
      ssize_t n = recv(s.rawFd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    close(s.rawFd);
    s.rawFd = -1;
  }
}

namespace {

// Global because a signal handler is given no pointer to its data.
int gStopPipe = -1;

// Turns the signal into a readable pipe that Relay can poll. write may be called in a signal
// handler, and errno is put back for the code that was interrupted.
void OnTerm(int) {
  int saved = errno;
  char b = 1;
  [[maybe_unused]] ssize_t n = write(gStopPipe, &b, 1);
  errno = saved;
}

}  // namespace

// The whole of a call's process: each way out is an _exit, which runs no destructors, so Close is
// called by hand where a connection is open. The host learns the outcome from lines on `reportFd`:
// END with a reason if no door was started, or else the door side's own lines, STARTED and CLOSED.
void RunSshCall(const SshCall& call, int sock) {
  int stop[2];
  // Non-blocking, so that the handler cannot hang on a full pipe. The pipe is stored in gStopPipe
  // before the handler is installed, which needs it from the first signal.
  if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) _exit(1);
  gStopPipe = stop[1];
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  sigemptyset(&sa.sa_mask);
  // Reads and waitpid go on after the signal. One that comes during the log-in leaves its byte in
  // the pipe, and Relay finds it at its first poll.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  // A write to a door or caller that has gone then fails with EPIPE instead of killing this
  // process before it has reported.
  signal(SIGPIPE, SIG_IGN);

  Accounts accounts;
  if (!accounts.OpenAside(call.accounts)) {
    WriteAll(call.reportFd, "END host-failure " + accounts.Error() + "\n");
    _exit(0);
  }
  SshServer server(call.keys, accounts, call.rules, ChannelEvents());
  std::string peer = call.peer;
  server.OnRefused([peer](const std::string& what) {
    WriteLog({.event = "ssh-refused", .peer = peer, .detail = what});
  });
  SshOpening o = server.Open(sock, Now() + call.rules.authSeconds);
  if (o.end != LoginEnd::kLoggedIn) {
    // Reported before Close, whose waits may take seconds.
    WriteAll(call.reportFd, "END " + std::string(LoginEndText(o.end)) + " " + o.error + "\n");
    server.Close("");
    _exit(0);
  }
  WriteLog({.event = "ssh-session",
            .peer = peer,
            .name = o.known ? o.known->name : "",
            .detail = "user " + o.userName + ", " + o.method + ", pty " + o.term + " " +
                      std::to_string(o.columns) + "x" + std::to_string(o.rows)});

  // `pair` is the door's line: the relay holds one end and the door side the other.
  int pair[2], reports[2];
  // `reports`: the door side's channel, its lines passed on to the listener and the
  // listener's answers back.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, reports) != 0) {
    WriteAll(call.reportFd, "END host-failure socket pair\n");
    server.Close("The door cannot be started.  Please call again later.\r\n");
    _exit(0);
  }
  pid_t door = fork();
  if (door == 0) {
    // Nothing of the SSH side: the caller's connection ends with the relay.
    for (int fd : {pair[0], reports[0], stop[0], stop[1], call.reportFd}) close(fd);
    // The inherited handler would write to the stop pipe, which has just been closed here.
    signal(SIGTERM, SIG_DFL);
    call.doorSide(pair[1], o.known, reports[1]);
    // Reached if doorSide returns.
    _exit(1);
  }
  // Without closing these copies, the relay would see no end of file when the door side closes its
  // own.
  close(pair[1]);
  close(reports[1]);
  if (door < 0) {
    WriteAll(call.reportFd, "END host-failure fork\n");
    server.Close("The door cannot be started.  Please call again later.\r\n");
    _exit(0);
  }

  // The door side's reports go on to the host; its name is kept for the goodbye.
  std::string name, pending;
  bool doorUp = false, execFailed = false;
  bool reportsOpen = true;
  // Reads what is there (or, with `wait`, to the end); false at the end.
  auto pass = [&](bool wait) {
    char buf[1024];
    while (reportsOpen) {
      pollfd p{reports[0], POLLIN, 0};
      if (!wait && poll(&p, 1, 0) <= 0) return true;
      ssize_t n = read(reports[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        reportsOpen = false;
        // The door side's end is close-on-exec, so it also closes when the door program takes
        // over. An end after DOOR and without EXECFAIL is therefore taken as a door that runs.
        if (doorUp && !execFailed) WriteAll(call.reportFd, "STARTED\n");
        return false;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl + 1);
        pending.erase(0, nl + 1);
        // The name is all that follows the second space, without the newline. In "LOGIN 7 Ann
        // Lee\n" that space is at 7 and the size is 16, so 16 - 7 - 2 = 7 characters from position
        // 8 give "Ann Lee".
        if (line.rfind("LOGIN ", 0) == 0) {
          std::size_t sp = line.find(' ', 6);
          name = sp == std::string::npos ? "" : line.substr(sp + 1, line.size() - sp - 2);
        }
        if (line == "DOOR\n") doorUp = true;
        if (line.rfind("EXECFAIL", 0) == 0) execFailed = true;
        WriteAll(call.reportFd, line);
      }
    }
    return false;
  };
  // With false it reads no more than is there, so the relay is not held up. At the end of the
  // reports it returns false, which ends the watch.
  server.Watch(reports[0], [&] { return pass(false); });
  // The other direction: the host's answers go to the door side as they come, not split into
  // lines. The watch ends when the host closes its side or the read fails.
  server.Watch(call.reportFd, [&] {
    char buf[512];
    ssize_t n = read(call.reportFd, buf, sizeof buf);
    if (n > 0) WriteAll(reports[0], std::string_view(buf, static_cast<std::size_t>(n)));
    return n > 0 || (n < 0 && errno == EINTR);
  });
  SshServer::RelayEnd end = server.Relay(pair[0], stop[0]);
  // The door hears a lost carrier unless it has ended already.
  shutdown(pair[0], SHUT_RDWR);
  close(pair[0]);
  // Collects the lines still on their way. It waits until the door side's end is closed, so the
  // line is shut down first to make a door side that is still waiting for input end.
  pass(true);
  close(reports[0]);
  int status = 0;
  while (waitpid(door, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit code as a number, such as "0", or the signal, such as "signal-15".
  std::string statusText = WIFEXITED(status)     ? std::to_string(WEXITSTATUS(status))
                           : WIFSIGNALED(status) ? "signal-" + std::to_string(WTERMSIG(status))
                                                 : "?";
  bool ran = doorUp && !execFailed;
  std::string words;
  // No goodbye for a caller who has gone, nor after a door that did not start.
  if (ran && end != SshServer::RelayEnd::kCallerGone)
    words = "\r\nGoodbye, " + name + ".  Thank you for calling.\r\n";
  server.Close(words);
  if (ran) {
    const char* how = end == SshServer::RelayEnd::kDoorEnded ? "door-ended"
                      : end == SshServer::RelayEnd::kStopped ? "host-hung-up"
                                                             : "caller-hung-up";
    // Sent after Close, so the host reads it when the connection is finished. A normal end reads
    // "CLOSED door-ended 0".
    WriteAll(call.reportFd, std::string("CLOSED ") + how + " " + statusText + "\n");
  }
  _exit(0);
}

}  // namespace kvl::host

// C linkage gives the symbol a plain name by which it can be looked up at run time. The table is
// static, so the pointer stays good after the return; its entries are given by position and must
// follow the order of SshModule's members.
extern "C" const kvl::host::SshModule* kvl_ssh_module() {
  static const kvl::host::SshModule module{kvl::host::LoadHostKeys, kvl::host::FingerprintsText,
                                           kvl::host::RunSshCall};
  return &module;
}
