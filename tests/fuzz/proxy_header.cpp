// The first bytes of a proxied call, whatever a peer sends: a header is taken whole or
// not at all, never past its own bytes, the same from any cut, and its address is one
// the system's own parser reads back.
#include "host/proxy_header.h"

#include <arpa/inet.h>

#include <string>

#include "tests/fuzz/fuzz_call.h"

using namespace kvl;
using namespace kvl::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in = fuzz::Bytes(data, size);
  ProxyHeader h;
  std::size_t length = 0;
  ProxyParse r = ParseProxyHeader(in, h, length);
  if (r != ProxyParse::kDone) {
    fuzz::Expect(length == 0, "no length without a header");
    // Undecided means a longer input may still decide; the limit decides by itself.
    if (r == ProxyParse::kNeedMore)
      fuzz::Expect(size < kMaxProxyHeader, "a header past the limit is still awaited");
    return 0;
  }
  fuzz::Expect(length > 0 && length <= size && length <= kMaxProxyHeader,
               "a header within its input and the limit");
  ProxyHeader again;
  std::size_t againLength = 0;
  fuzz::Expect(ParseProxyHeader(in.substr(0, length), again, againLength) == ProxyParse::kDone &&
                   againLength == length && again.address == h.address && again.port == h.port,
               "the header alone reads the same as with the bytes after it");
  for (std::size_t cut = 0; cut < length; ++cut) {
    ProxyHeader part;
    std::size_t partLength = 0;
    fuzz::Expect(ParseProxyHeader(in.substr(0, cut), part, partLength) == ProxyParse::kNeedMore,
                 "a header cut short is awaited, not judged");
  }
  if (!h.address.empty()) {
    unsigned char raw[16];
    fuzz::Expect(inet_pton(AF_INET, h.address.c_str(), raw) == 1 ||
                     inet_pton(AF_INET6, h.address.c_str(), raw) == 1,
                 "an address the system reads");
    fuzz::Expect(h.port >= 0 && h.port <= 65535, "a port");
  }
  return 0;
}
