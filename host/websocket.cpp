/*
 * Decides what to do with the head of an HTTP/1.x request: open a WebSocket call, serve a page, or
 * refuse. FindRequestEnd tells when the head is whole; that head and the count of bytes after it
 * are what AnswerRequest expects. AnswerRequest has ParseRequest split the head into fields, then
 * checks them in order and returns at the first that fails. A call or a refusal leaves with its
 * answer text ready to send, a page with only its path. Nothing is kept from one request to the
 * next.
 */
#include "host/websocket.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <cstdint>

#include "platform/text.h"

namespace kvl::host {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A comma-separated header value holding `token` (any letter case).
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    // Without a comma, find gives npos and substr takes the whole rest, so the last item is
    // compared too. "keep-alive, Upgrade" is tried as "keep-alive", then as " Upgrade", which Trim
    // strips before the comparison.
    std::size_t comma = value.find(',');
    if (SameIgnoringCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

const char* Reason(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 426:
      return "Upgrade Required";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

std::string AcceptKey(std::string_view key) {
  static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  // The -1 leaves out the array's closing zero byte; hashing it would change the digest, and the
  // client would reject the handshake.
  sha1_update(&ctx, sizeof kGuid - 1, reinterpret_cast<const uint8_t*>(kGuid));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  // The 20 digest bytes become 28 characters. base64_encode_raw writes no closing zero, so the
  // string is built with an explicit length.
  char out[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
  base64_encode_raw(out, sizeof digest, digest);
  return std::string(out, sizeof out);
}

// A key is the base64 of 16 bytes: 24 characters ending "==".
bool GoodKey(std::string_view key) {
  if (key.size() != 24) return false;
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  // 24 characters can decode to 18 bytes, or to 17 with one "=" at the end. Asking for 16 below
  // therefore also proves the "==", and the final call refuses padding that breaks off.
  uint8_t out[BASE64_DECODE_LENGTH(24)];
  std::size_t length = sizeof out;
  return base64_decode_update(&ctx, &length, out, key.size(), key.data()) &&
         base64_decode_final(&ctx) && length == 16;
}

// "scheme://host[:port]" of an Origin, as a Host header would name it.
std::string OriginHost(std::string_view origin) {
  std::size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  std::string_view host = rest.substr(0, rest.find('/'));
  std::string out = LowerCase(host);
  std::string_view name = origin.substr(0, scheme);
  // A default port may be named or left out on either side.
  if (SameIgnoringCase(name, "http") && out.ends_with(":80")) out.resize(out.size() - 3);
  if (SameIgnoringCase(name, "https") && out.ends_with(":443")) out.resize(out.size() - 4);
  return out;
}

// A Host header does not name its scheme, so only ":80" is dropped here; OriginAllowed tries
// ":443" itself.
std::string HostWithoutDefaultPort(std::string_view host) {
  std::string out = LowerCase(host);
  if (out.ends_with(":80")) out.resize(out.size() - 3);
  return out;
}

bool OriginAllowed(const std::string& origin, const std::string& host,
                   const std::vector<std::string>& origins) {
  if (origins.empty()) {
    std::string from = OriginHost(origin);
    return !from.empty() &&
           (from == HostWithoutDefaultPort(host) || from + ":443" == HostWithoutDefaultPort(host));
  }
  std::string_view o = origin;
  while (o.ends_with("/")) o.remove_suffix(1);
  for (std::string_view allowed : origins) {
    while (allowed.ends_with("/")) allowed.remove_suffix(1);
    if (SameIgnoringCase(o, allowed)) return true;
  }
  return false;
}

// `extra` must be whole header lines, each with its own "\r\n", because HttpError puts it straight
// before the blank line.
WebAnswer Refuse(int status, std::string extra = {}) {
  WebAnswer a;
  a.kind = WebAnswer::kRefused;
  a.status = status;
  a.response = HttpError(status, extra);
  return a;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name, int* count) const {
  std::string value;
  int found = 0;
  for (const auto& [n, v] : headers)
    if (SameIgnoringCase(n, name)) {
      // The first value is kept but every match is counted, so that a caller can refuse a header
      // sent twice instead of picking one.
      if (found++ == 0) value = v;
    }
  if (count) *count = found;
  return value;
}

RequestRead FindRequestEnd(std::string_view buffer, std::size_t& headLength) {
  std::size_t end = buffer.find("\r\n\r\n");
  // The limit includes the blank line: a head of exactly kMaxRequest bytes passes. One that ends
  // later falls through to kTooLong, as the buffer is then longer than the limit. headLength is
  // set only for kComplete.
  if (end != std::string_view::npos && end + 4 <= kMaxRequest) {
    headLength = end + 4;
    return RequestRead::kComplete;
  }
  return buffer.size() >= kMaxRequest ? RequestRead::kTooLong : RequestRead::kIncomplete;
}

bool ParseRequest(std::string_view head, HttpRequest& request) {
  request = {};
  std::size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view line = head.substr(0, eol);
  // The first and last space bound the target: in "GET / HTTP/1.1" they are at 3 and 5. A single
  // space makes both equal and is refused; a further space ends up inside the target and is caught
  // below.
  std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == sp2) return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  if (!request.version.starts_with("HTTP/1.") || request.target.empty() ||
      request.target.find(' ') != std::string::npos)
    return false;
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    if (eol == std::string_view::npos) return false;
    // Lines are split only at "\r\n", so a lone carriage return or line feed stays in the line and
    // is refused by the control byte check. A folded line, which starts with white space, fails
    // the name check.
    line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    // No name, or white space before the colon (a request smuggling trick).
    if (colon == std::string_view::npos || colon == 0 ||
        line.substr(0, colon).find_first_of(" \t") != std::string_view::npos)
      return false;
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
    request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  return true;
}

std::string HttpError(int status, std::string_view extraHeaders) {
  std::string body = std::to_string(status) + " " + Reason(status) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + std::string(extraHeaders) + "\r\n" + body;
}

WebAnswer AnswerRequest(std::string_view head, std::size_t extra,
                        const std::vector<std::string>& origins) {
  HttpRequest r;
  if (!ParseRequest(head, r)) return Refuse(400);
  // The count tells a missing Host (0) from a repeated one (2 or more); both are refused, since
  // the origin check relies on this value.
  int hosts = 0;
  std::string host = r.Header("Host", &hosts);
  if (hosts != 1 || host.empty()) return Refuse(400);
  // A request has no body here: bytes after it (a frame before the 101) are refused.
  if (extra > 0 || !r.Header("Content-Length").empty() || !r.Header("Transfer-Encoding").empty())
    return Refuse(400);
  std::string path = r.target.substr(0, r.target.find('?'));
  if (r.method != "GET" && r.method != "HEAD") return Refuse(405, "Allow: GET\r\n");

  WebAnswer a;
  std::string xff = r.Header("X-Forwarded-For");
  std::size_t comma = xff.rfind(',');
  // Each proxy appends the peer it saw, so "a, b" yields "b", the hop named by the nearest proxy.
  // The copy into a string is needed because Trim returns a view of a temporary.
  a.forwarded = std::string(Trim(comma == std::string::npos ? xff : xff.substr(comma + 1)));

  if (path != "/ws") {
    a.kind = WebAnswer::kPage;
    a.status = 200;
    // The query is already cut off, but percent escapes are still as the client sent them. No
    // response is filled in for a page.
    a.path = path == "/" ? "/index.html" : path;
    return a;
  }
  // HEAD was let through above for pages only; a handshake must be a GET.
  if (r.method != "GET") return Refuse(405, "Allow: GET\r\n");
  if (!HasToken(r.Header("Upgrade"), "websocket"))
    return Refuse(426, "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n");
  if (!HasToken(r.Header("Connection"), "upgrade")) return Refuse(400);
  if (r.Header("Sec-WebSocket-Version") != "13")
    return Refuse(426, "Sec-WebSocket-Version: 13\r\n");
  int keys = 0;
  std::string key = r.Header("Sec-WebSocket-Key", &keys);
  if (keys != 1 || !GoodKey(key)) return Refuse(400);
  int originCount = 0;
  std::string origin = r.Header("Origin", &originCount);
  // A browser always names its page; a client without one is no page of a
  // foreign site acting in a caller's name.
  if (originCount > 1 || (originCount == 1 && !OriginAllowed(origin, host, origins)))
    return Refuse(403);
  a.kind = WebAnswer::kCall;
  a.status = 101;
  // The blank line ends the handshake, and whatever is sent after it must be WebSocket frames.
  a.response =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      AcceptKey(key) + "\r\n\r\n";
  return a;
}

}  // namespace kvl::host
