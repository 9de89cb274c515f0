// The server side of a WebSocket call (RFC 6455, no extensions): the HTTP
// request of the web port, the handshake's checks and its answer (the frames
// after it are platform/posix/websocket_frames.h's). No input or output here:
// bytes in, bytes out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/websocket_frames.h"

namespace kvl::host {

constexpr std::size_t kMaxRequest = 8192;  // the head of an HTTP request
constexpr double kRequestSeconds = 10;     // to send all of it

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

}  // namespace kvl::host
