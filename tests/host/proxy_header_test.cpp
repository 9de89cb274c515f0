// The PROXY header before a proxied call: versions 1 and 2 read whole from any cut,
// the caller's address taken, anything else refused.
#include "host/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace kvl::host {
namespace {

using namespace std::string_literals;

// The s suffix keeps the zero byte and what follows it; as a plain C string this would end after
// four bytes. The whole signature is 12 bytes.
const std::string kSig = "\r\n\r\n\0\r\nQUIT\n"s;

// A version 2 header: command, family, then the body.
std::string V2(unsigned char command, unsigned char family, const std::string& body) {
  // The body length goes in two bytes, high one first: 12 becomes 00 0C, and a body of 2012
  // becomes 07 DC.
  return kSig + static_cast<char>(command) + static_cast<char>(family) +
         static_cast<char>(body.size() >> 8) + static_cast<char>(body.size() & 0xFF) + body;
}

TEST(ProxyHeaderTest, ReadsTheCallersAddressFromEitherVersionAndRefusesTheRest) {
  // Source address, destination address, then the two ports, high byte first: 0x3039 is 12345. The
  // suffix is needed for the zero bytes inside.
  const std::string v4 = "\xc0\x00\x02\x07\x7f\x00\x00\x01\x30\x39\x09\x11"s;  // 192.0.2.7:12345
  // Two addresses of 16 bytes and two ports of 2 make 36, so the caller's port sits at 32 and 33:
  // 0x0050 is 80.
  std::string v6(36, '\0');
  v6[0] = '\x20', v6[1] = '\x01', v6[2] = '\x0d', v6[3] = '\xb8', v6[15] = '\x01';
  v6[32] = '\x00', v6[33] = '\x50';  // 2001:db8::1, port 80
  // For a header to be refused, address and port are not compared.
  struct Case {
    const char* what;
    std::string header;
    ProxyParse result;
    std::string address;
    int port;
  };
  // The bad cases sit close to a rule: 11 body bytes where TCP4 needs 12, port 65536, and a
  // version 1 line of 14 + 100 + 2 = 116 bytes against the 107 allowed. The TLV case has a body of
  // 17 bytes, and the extra 5 must count in the header's length.
  const Case cases[] = {
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 127.0.0.1 12345 2323\r\n", ProxyParse::kDone, "192.0.2.7",
       12345},
      {"v1 TCP6, written as inet_ntop writes it", "PROXY TCP6 2001:DB8:0::1 ::1 80 2323\r\n",
       ProxyParse::kDone, "2001:db8::1", 80},
      {"v1 UNKNOWN names no caller", "PROXY UNKNOWN ffff::1 ::1 1 2\r\n", ProxyParse::kDone, "", 0},
      {"v2 PROXY TCP4 with a TLV after", V2(0x21, 0x11, v4 + "\x01\x00\x02h2"), ProxyParse::kDone,
       "192.0.2.7", 12345},
      {"v2 PROXY TCP6", V2(0x21, 0x21, v6), ProxyParse::kDone, "2001:db8::1", 80},
      {"v2 LOCAL names no caller", V2(0x20, 0x00, ""), ProxyParse::kDone, "", 0},
      {"v2 UNIX names no caller", V2(0x21, 0x31, std::string(216, 'x')), ProxyParse::kDone, "", 0},
      {"no header: a telnet caller's bytes", "\xff\xfd\x01", ProxyParse::kBad, "", 0},
      {"no header: text", "hello\r\n", ProxyParse::kBad, "", 0},
      {"v1 in lower case", "proxy TCP4 192.0.2.7 127.0.0.1 1 2\r\n", ProxyParse::kBad, "", 0},
      {"v1 IPv6 under TCP4", "PROXY TCP4 ::1 ::1 1 2\r\n", ProxyParse::kBad, "", 0},
      {"v1 a port past 65535", "PROXY TCP4 192.0.2.7 127.0.0.1 65536 2\r\n", ProxyParse::kBad, "",
       0},
      {"v1 a field missing", "PROXY TCP4 192.0.2.7 127.0.0.1 1\r\n", ProxyParse::kBad, "", 0},
      {"v1 two spaces", "PROXY TCP4  192.0.2.7 127.0.0.1 1 2\r\n", ProxyParse::kBad, "", 0},
      {"v1 a lone line feed", "PROXY TCP4 192.0.2.7 127.0.0.1 1 2\n", ProxyParse::kBad, "", 0},
      {"v1 longer than 107 bytes", "PROXY UNKNOWN " + std::string(100, 'a') + "\r\n",
       ProxyParse::kBad, "", 0},
      {"v2 version 1 in its byte", V2(0x11, 0x11, v4), ProxyParse::kBad, "", 0},
      {"v2 an unknown command", V2(0x22, 0x11, v4), ProxyParse::kBad, "", 0},
      {"v2 TCP4 too short for its addresses", V2(0x21, 0x11, v4.substr(0, 11)), ProxyParse::kBad,
       "", 0},
      {"v2 longer than taken", V2(0x21, 0x11, v4 + std::string(2000, '\0')), ProxyParse::kBad, "",
       0},
  };
  for (const Case& c : cases) {
    const std::string after = "\xff\xfb\x01rest";  // the call's own bytes, never part of it
    ProxyHeader h;
    // Starts at a value no good header here has, so a length left unset would show.
    std::size_t length = 99;
    ASSERT_EQ(ParseProxyHeader(c.header + after, h, length), c.result) << c.what;
    // The cuts below apply to good headers only; a bad one may be refused before its end.
    if (c.result != ProxyParse::kDone) continue;
    // The length must stop short of the call's own bytes, or the first of them would be lost with
    // the header. The cuts then start at 0, so even empty input has to ask for more.
    EXPECT_EQ(length, c.header.size()) << c.what;
    EXPECT_EQ(h.address, c.address) << c.what;
    EXPECT_EQ(h.port, c.port) << c.what;
    // Cut anywhere before its end, a good header is still to come whole.
    for (std::size_t cut = 0; cut < c.header.size(); ++cut)
      ASSERT_EQ(ParseProxyHeader(c.header.substr(0, cut), h, length), ProxyParse::kNeedMore)
          << c.what << " cut at " << cut;
  }
}

}  // namespace
}  // namespace kvl::host
