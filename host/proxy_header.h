// The PROXY protocol header (versions 1 and 2, as HAProxy, nginx's stream module and
// stunnel send it) that a front on the same board puts before a connection's first
// byte: the caller's own address, which the connection's peer (the front) is not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvl::host {

struct ProxyHeader {
  // The caller's address as text ("192.0.2.7", "2001:db8::1") and port. Empty for a
  // header that names no caller: version 1 UNKNOWN, version 2 LOCAL (a front's own
  // health check), or a family other than TCP over IPv4 or IPv6.
  std::string address;
  int port = 0;
};

enum class ProxyParse {
  kNeedMore,  // a header may still come whole: read more and ask again
  kDone,      // a header of `length` bytes; what follows is the connection's own
  kBad,       // no PROXY header: the connection is to be refused
};

// The longest header taken: version 1's limit, and room for version 2's addresses and
// the TLVs a front adds (ALPN, authority, TLS details).
constexpr std::size_t kMaxProxyHeader = 1024;

// Looks at the first bytes of a connection (all of them so far).
ProxyParse ParseProxyHeader(std::string_view bytes, ProxyHeader& header, std::size_t& length);

}  // namespace kvl::host
