/*
 * Takes web connections from their first byte to a decision, without blocking the host's loop.
 * WebRequests owns each waiting socket: its sockets go into the poll list, and Service then reads
 * what came and judges the request head. A complete head becomes a call handed to the host, a page
 * served by a forked child, or a refusal sent at once. An incomplete one waits until its deadline.
 * The helpers above it run in the child, where sending may block.
 */
#include "host/web.h"

#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/websocket_frames.h"

namespace kvl::host {

namespace {

constexpr int kSendSeconds = 60;  // a caller who takes nothing for this long is gone

// A send may take only part, so the view shrinks until it is empty. MSG_NOSIGNAL turns a vanished
// caller into an error return instead of a SIGPIPE.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// With this a blocking send that can move nothing in time fails with EAGAIN, which SendAll treats
// as the end of the caller.
void SetSendTimeout(int fd) {
  timeval tv{kSendSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// An ending outside the table gives null, and ServePage then answers 404 without opening the file.
const char* ContentType(const std::string& path) {
  struct Type {
    const char* ending;
    const char* type;
  };
  static const Type kTypes[] = {{".html", "text/html; charset=utf-8"},
                                {".js", "text/javascript; charset=utf-8"},
                                {".css", "text/css; charset=utf-8"},
                                {".ttf", "font/ttf"},
                                {".woff2", "font/woff2"},
                                {".png", "image/png"},
                                {".svg", "image/svg+xml"},
                                {".ico", "image/x-icon"}};
  for (const auto& t : kTypes)
    if (path.ends_with(t.ending)) return t.type;
  return nullptr;
}

// Names of plain files only: no "..", no hidden name, nothing to list. Links are
// followed: the web folder is the install's own (the package links its font).
bool SafePath(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.size() > 200) return false;
  // Starting as '/', it puts the first name under the same rule as later ones: "/../x" and "/a/.b"
  // fail at the dot after a slash, "/a.b.js" passes.
  char last = '/';
  for (char c : path.substr(1)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '/' || c == '.';
    if (!ok || (last == '/' && (c == '.' || c == '/'))) return false;
    last = c;
  }
  return last != '/';
}

// In a process of its own: a large file to a slow caller never holds up the host.
[[noreturn]] void ServePage(int sock, const std::string& root, const WebAnswer& answer, bool head) {
  SetSendTimeout(sock);
  const char* type = ContentType(answer.path);
  int fd = SafePath(answer.path) && type && !root.empty()
               ? open((root + answer.path).c_str(), O_RDONLY | O_CLOEXEC)
               : -1;
  struct stat st {};
  // The check is on the opened descriptor, so it concerns the very file that will be read. A
  // folder can be opened for reading too, and is turned away here as not regular.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SendAll(sock, HttpError(404));
    LingerAfterClose(sock);
    _exit(0);
  }
  std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                        "\r\nContent-Length: " + std::to_string(st.st_size) +
                        "\r\nCache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\n"
                        "Content-Security-Policy: default-src 'self'; style-src 'self' "
                        "'unsafe-inline'; frame-ancestors 'none'\r\n"
                        "Connection: close\r\n\r\n";
  if (!SendAll(sock, headers)) _exit(0);
  char buf[65536];
  ssize_t n;
  // A HEAD request gets the same headers, with the file's real length, but no body.
  while (!head && (n = read(fd, buf, sizeof buf)) > 0)
    if (!SendAll(sock, std::string_view(buf, static_cast<std::size_t>(n)))) _exit(0);
  LingerAfterClose(sock);
  _exit(0);
}

}  // namespace

// The reason goes first, because in WebSocket no data may follow a close frame.
std::string RefusedCall(int code, const std::string& why) {
  return Frame(kText, why) + CloseFrame(code);
}

WebRequests::~WebRequests() { CloseAll(); }

void WebRequests::CloseAll() {
  for (auto& p : pending_) close(p.sock);
  pending_.clear();
}

// Takes over the socket. The deadline is set once, here, so a caller who sends a byte now and then
// gains no time.
void WebRequests::Add(int sock, const std::string& peer, const std::string& address, double now) {
  pending_.push_back({sock, peer, address, {}, now + kRequestSeconds});
}

// Keeps the order of pending_, since Service finds the entry of request k at from + k. The list
// must not change between the two other than by adding at its end.
void WebRequests::AddPollFds(std::vector<pollfd>& fds) const {
  for (const auto& p : pending_) fds.push_back({p.sock, POLLIN, 0});
}

// Gives -1 when nothing is waiting.
double WebRequests::NextDeadline() const {
  double soonest = -1;
  for (const auto& p : pending_)
    if (soonest < 0 || p.until < soonest) soonest = p.until;
  return soonest;
}

void WebRequests::Service(const std::vector<pollfd>& fds, std::size_t from, double now,
                          std::vector<WebArrival>& calls) {
  std::vector<Pending> still;
  for (std::size_t k = 0; k < pending_.size(); ++k) {
    Pending& p = pending_[k];
    bool gone = false;
    // Any event counts, a hang-up or error included, as recv then tells which it was. One round
    // reads at most 4096 bytes per caller.
    if (from + k < fds.size() && fds[from + k].revents) {
      char buf[4096];
      ssize_t n = recv(p.sock, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0)
        p.buffer.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        gone = true;
    }
    std::size_t headLength = 0;
    // Judged even when nothing new came, since this is also the way to the deadline check below.
    RequestRead state = FindRequestEnd(p.buffer, headLength);
    if (gone) {
      close(p.sock);
      continue;
    }
    std::string refusal;
    if (state == RequestRead::kTooLong) {
      refusal = HttpError(431);
    } else if (state == RequestRead::kIncomplete) {
      // Time matters only while the head is incomplete; one completed by this round's read is
      // answered even if late.
      if (now < p.until) {
        still.push_back(p);
        continue;
      }
      refusal = HttpError(408);
    } else {
      WebAnswer answer = AnswerRequest(std::string_view(p.buffer).substr(0, headLength),
                                       p.buffer.size() - headLength, origins_);
      if (answer.kind == WebAnswer::kCall) {
        // The socket now belongs to whoever takes the arrival, so it is neither closed nor kept.
        calls.push_back({p.sock, p.peer, p.address, std::move(answer)});
        continue;
      }
      if (answer.kind == WebAnswer::kPage) {
        bool head = p.buffer.starts_with("HEAD ");
        pid_t pid = fork();
        if (pid == 0) {
          // Only the socket is wanted; what else the host has open is closed.
          int s = fcntl(p.sock, F_DUPFD, 10);
          // The copy at 10 or above cannot already be 3. From socket 12 the child gets a copy,
          // then 3, and close_range drops 12 and the copy alike, leaving 0 to 3.
          if (s < 0 || dup2(s, 3) < 0 || close_range(4, ~0U, 0) != 0) _exit(1);
          // A forked child inherits the parent's signal handlers, so these go back to their
          // defaults.
          for (int sig : {SIGCHLD, SIGTERM, SIGINT}) signal(sig, SIG_DFL);
          ServePage(3, root_, answer, head);
        }
        // Closes only the host's copy; the child's keeps the connection open.
        close(p.sock);
        continue;
      }
      refusal = answer.response;
    }
    // This runs in the host's own process, so it must not wait: what the socket buffer cannot take
    // is dropped.
    [[maybe_unused]] ssize_t n =
        send(p.sock, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(p.sock, SHUT_WR);
    close(p.sock);
  }
  // Only requests still incomplete remain, in their old order.
  pending_.swap(still);
}

std::string FindWebRoot() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<std::size_t>(n));
  dir.erase(dir.rfind('/'));
  for (const std::string& candidate :
       {dir + "/web", dir.substr(0, dir.rfind('/')) + "/share/korvalo/web"}) {
    struct stat st {};
    // A folder counts only if it holds index.html. With neither found the root is empty, and
    // ServePage answers every page with 404.
    if (stat((candidate + "/index.html").c_str(), &st) == 0) return candidate;
  }
  return {};
}

}  // namespace kvl::host
