/*
 * Turns socket addresses into text, and address text into the key for per-address counts. PeerText
 * builds on AddressText and adds the port; AddressKey works from text alone.
 */
#include "host/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

namespace kvl::host {

std::string AddressKey(const std::string& address) {
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return address;
  in6_addr v6;
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  char text[INET6_ADDRSTRLEN];
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    return text;
  }
  // 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::, then gets its /64.
  std::memset(&v6.s6_addr[8], 0, 8);
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

std::string AddressText(const sockaddr_storage& sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (sa.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr, host, sizeof host);
  else if (sa.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_addr, host, sizeof host);
  return host;
}

std::string PeerText(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET)
    return AddressText(sa) + ":" +
           std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(&sa)->sin_port));
  if (sa.ss_family == AF_INET6)
    return "[" + AddressText(sa) +
           "]:" + std::to_string(ntohs(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port));
  return "?";
}

}  // namespace kvl::host
