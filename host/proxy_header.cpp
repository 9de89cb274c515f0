#include "host/proxy_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

namespace kvl::host {

namespace {

constexpr std::string_view kV1 = "PROXY ";
constexpr std::string_view kV2{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr std::size_t kV1Max = 107;  // the longest line version 1 allows, CR LF included

// `bytes` may still become `sig`, or already holds it.
bool Begins(std::string_view bytes, std::string_view sig) {
  std::size_t n = std::min(bytes.size(), sig.size());
  return bytes.substr(0, n) == sig.substr(0, n);
}

// The address as inet_ntop writes it, or "" when `family`'s form does not read it.
std::string AddressOf(int family, const void* raw) {
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(family, raw, text, sizeof text) != nullptr ? std::string(text) : "";
}

std::string ParsedAddress(int family, const std::string& text) {
  unsigned char raw[sizeof(in6_addr)];
  if (inet_pton(family, text.c_str(), raw) != 1) return "";
  return AddressOf(family, raw);
}

// A port of version 1: one to five digits, at most 65535; -1 otherwise.
int PortOf(std::string_view text) {
  if (text.empty() || text.size() > 5) return -1;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : -1;
}

ProxyParse ParseV1(std::string_view bytes, ProxyHeader& header, std::size_t& length) {
  std::size_t end = bytes.substr(0, kV1Max).find("\r\n");
  if (end == std::string_view::npos) {
    // A line may still end; a lone LF or a byte no header holds ends the wait.
    std::string_view seen = bytes.substr(0, kV1Max);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(seen[i]);
      bool lastCr = c == '\r' && i + 1 == seen.size();
      if ((c < 32 && !lastCr) || c > 126) return ProxyParse::kBad;
    }
    return bytes.size() >= kV1Max ? ProxyParse::kBad : ProxyParse::kNeedMore;
  }
  std::string_view line = bytes.substr(kV1.size(), end - kV1.size());
  for (char c : line)
    if (c < 32 || c > 126) return ProxyParse::kBad;  // one line of printable text
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    std::size_t space = line.find(' ', at);
    fields.push_back(line.substr(at, space == std::string_view::npos ? space : space - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  header = ProxyHeader{};
  if (fields[0] == "UNKNOWN") {  // the rest of its line says nothing
    length = end + 2;
    return ProxyParse::kDone;
  }
  int family = fields[0] == "TCP4" ? AF_INET : fields[0] == "TCP6" ? AF_INET6 : 0;
  if (family == 0 || fields.size() != 5) return ProxyParse::kBad;
  std::string source = ParsedAddress(family, std::string(fields[1]));
  std::string target = ParsedAddress(family, std::string(fields[2]));
  int sourcePort = PortOf(fields[3]), targetPort = PortOf(fields[4]);
  if (source.empty() || target.empty() || sourcePort < 0 || targetPort < 0) return ProxyParse::kBad;
  header.address = source;
  header.port = sourcePort;
  length = end + 2;
  return ProxyParse::kDone;
}

ProxyParse ParseV2(std::string_view bytes, ProxyHeader& header, std::size_t& length) {
  if (bytes.size() < 16) return ProxyParse::kNeedMore;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char versionCommand = at(12), family = at(13);
  const std::size_t size = 16 + (static_cast<std::size_t>(at(14)) << 8 | at(15));
  if (versionCommand >> 4 != 2 || (versionCommand & 0xF) > 1 || size > kMaxProxyHeader)
    return ProxyParse::kBad;
  if (bytes.size() < size) return ProxyParse::kNeedMore;
  header = ProxyHeader{};
  if ((versionCommand & 0xF) == 0) {  // LOCAL: the front's own
    length = size;
    return ProxyParse::kDone;
  }
  const unsigned char* body = reinterpret_cast<const unsigned char*>(bytes.data()) + 16;
  if (family == 0x11) {  // TCP over IPv4: source, destination, their ports
    if (size < 16 + 12) return ProxyParse::kBad;
    header.address = AddressOf(AF_INET, body);
    header.port = body[8] << 8 | body[9];
  } else if (family == 0x21) {  // TCP over IPv6
    if (size < 16 + 36) return ProxyParse::kBad;
    header.address = AddressOf(AF_INET6, body);
    header.port = body[32] << 8 | body[33];
  }
  length = size;  // another family (UNIX, UDP, unspecified) names no caller
  return ProxyParse::kDone;
}

}  // namespace

ProxyParse ParseProxyHeader(std::string_view bytes, ProxyHeader& header, std::size_t& length) {
  length = 0;
  if (bytes.empty()) return ProxyParse::kNeedMore;
  if (Begins(bytes, kV2))
    return bytes.size() < kV2.size() ? ProxyParse::kNeedMore : ParseV2(bytes, header, length);
  if (!Begins(bytes, kV1)) return ProxyParse::kBad;
  if (bytes.size() < kV1.size()) return ProxyParse::kNeedMore;
  return ParseV1(bytes, header, length);
}

}  // namespace kvl::host
