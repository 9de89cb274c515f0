// The server side of a WebSocket call (RFC 6455, no extensions): the HTTP
// request of the web port, the handshake's checks and its answer, and the
// frames after it. No input or output here: bytes in, bytes out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvl::host {

constexpr std::size_t kMaxRequest = 8192;  // the head of an HTTP request
constexpr double kRequestSeconds = 10;     // to send all of it
constexpr std::size_t kMaxMessage = 4096;  // a whole message, its fragments joined
constexpr double kPingSeconds = 30, kSilenceSeconds = 60;

struct HttpRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of the one header of that name (any letter case); empty when
  // there is none. `count` tells how many there were.
  std::string Header(std::string_view name, int* count = nullptr) const;
};

enum class RequestRead { kIncomplete, kComplete, kTooLong };
// Where the head ends (after its blank line), as far as `buffer` shows it.
RequestRead FindRequestEnd(std::string_view buffer, std::size_t& headLength);
// False when the head is no HTTP/1.x request.
bool ParseRequest(std::string_view head, HttpRequest& request);

struct WebAnswer {
  enum Kind { kCall, kPage, kRefused } kind = kRefused;
  int status = 400;       // 101 for a call
  std::string response;   // kCall: the 101 answer; kRefused: the whole answer
  std::string path;       // kPage: the file asked for, "/" as "/index.html"
  std::string forwarded;  // the last X-Forwarded-For hop, if any
};

// What to do with a request whose head is `head` and after which `extra`
// bytes came before any answer. `origins`: the pages that may open a call;
// none: Origin's host and port must be the Host header's.
WebAnswer AnswerRequest(std::string_view head, std::size_t extra,
                        const std::vector<std::string>& origins);
// A whole HTTP answer without a body of interest: "HTTP/1.1 403 Forbidden" ...
std::string HttpError(int status, std::string_view extraHeaders = {});

enum Opcode : unsigned char {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10
};
// A server frame (never masked), whole.
std::string Frame(Opcode opcode, std::string_view payload);
std::string CloseFrame(int code, std::string_view reason = {});

// The caller's frames after the 101: data bytes of whole messages for the
// door, pongs and the close for the caller.
class FrameReader {
 public:
  // Appends the door's bytes to `toDoor` and what the caller is sent to
  // `toCaller`; nothing more is read once Closed().
  void Feed(std::string_view bytes, std::string& toDoor, std::string& toCaller);
  bool Closed() const { return closed_; }
  // The close code sent (the caller's own when it closed first).
  int CloseCode() const { return closeCode_; }

 private:
  void Fail(int code, std::string_view reason, std::string& toCaller);
  std::string pending_;  // bytes of a frame not yet whole
  std::string message_;  // fragments of a data message so far
  bool inMessage_ = false;
  bool closed_ = false;
  int closeCode_ = 0;
};

}  // namespace kvl::host
