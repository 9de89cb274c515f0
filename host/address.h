// Who a caller is for the host's limits: the address a port knows the caller by,
// folded to the key that the per-address counts use.
#pragma once

#include <sys/socket.h>

#include <string>

namespace kvl::host {

// An IPv4 address counts one by one, also as ::ffff:a.b.c.d; an IPv6 address by
// its /64 ("2001:db8:1:2::/64"), since one subscriber commonly holds a whole /64.
// Text that is no address stays as it is. Every front keys its limits with this.
std::string AddressKey(const std::string& address);

// The numeric address of `sa` ("127.0.0.1", "::1"), and "address:port" or
// "[address]:port" for the log.
std::string AddressText(const sockaddr_storage& sa);
std::string PeerText(const sockaddr_storage& sa);

}  // namespace kvl::host
