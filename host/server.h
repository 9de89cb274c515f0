// kvlhost's listener: a telnet port, a process for each call (its log-in, then
// the door in its place), the nodes, the log.
#pragma once

#include <string>
#include <vector>

#include "host/login.h"

namespace kvl::host {

struct HostOptions {
  std::string listen = "127.0.0.1:2323";
  std::vector<std::string> web;             // ports of the page and its WebSocket calls
  std::vector<std::string> origins;         // pages that may open a call; none: the host's own
  std::vector<std::string> trustedProxies;  // peers whose X-Forwarded-For is believed
  std::string webRoot;                      // the page's files
  int nodes = 4;
  int minutes = 60;
  std::string users = "KVLHOST.USR";
  std::string door;                    // the kvl to run
  std::string doorConfig = "KVL.CFG";  // the door folder's, copied for each node
  LoginRules rules;
  std::vector<std::string> ssh;       // SSH ports
  std::vector<std::string> hostKeys;  // empty: the door folder's own
  double sshAuthSeconds = 30;
  std::string user;  // started as root: the account to run as once the ports are open
};

// "ADDR:PORT", "[v6]:PORT" or ":PORT"; false when it is none of them.
bool SplitAddress(const std::string& text, std::string& host, std::string& port);

// Whether `address` (as the log writes a peer's) is one of the trusted proxies.
bool TrustedProxy(const HostOptions& options, const std::string& address);

// Runs in the door folder until SIGTERM or SIGINT and the last call's end;
// 0, or 1 when a port cannot be opened, the host keys cannot be had or the
// privileges cannot be given up.
int RunHost(const HostOptions& options);

}  // namespace kvl::host
