// kvlhost's listener: its ports, a process for each call (a front, the log-in,
// then the door in its place), the log-in slots, the nodes, the limits, the log.
#pragma once

#include <string>
#include <vector>

#include "host/login.h"

namespace kvl::host {

// What a port speaks. Each kind has its front in the call process (RunCall).
// kProxied: telnet behind a front that begins each connection with a PROXY header.
enum class PortKind { kTelnet, kSsh, kWeb, kProxied };

struct PortSpec {
  PortKind kind = PortKind::kTelnet;
  std::string address;  // "ADDR:PORT"
};

struct HostOptions {
  std::vector<PortSpec> ports;              // no telnet one given: telnet on 127.0.0.1:2323 too
  std::vector<std::string> origins;         // pages that may open a call; none: the host's own
  std::vector<std::string> trustedProxies;  // peers whose X-Forwarded-For is believed
  std::string webRoot;                      // the page's files
  int nodes = 4;                            // how many, from firstNode
  int firstNode = 1;
  int minutes = 60;
  int logins = 64;  // log-ins in progress at once
  int loginsPerAddress = 2;
  int hashers = 0;  // Argon2id computations at once; 0: half the cores
  std::string accounts = "KVLHOST.DB";
  std::string users = "KVLHOST.USR";   // an older list, taken over once
  std::string door;                    // the kvl to run
  std::string doorConfig = "KVL.CFG";  // the door folder's, copied for each node
  LoginRules rules;
  std::vector<std::string> hostKeys;  // SSH; empty: the door folder's own
  double sshAuthSeconds = 30;
  std::string user;  // started as root: the account to run as once the ports are open
};

// "ADDR:PORT", "[v6]:PORT" or ":PORT"; false when it is none of them.
bool SplitAddress(const std::string& text, std::string& host, std::string& port);

// Whether `address` (as the log writes a peer's) is one of the trusted proxies.
bool TrustedProxy(const HostOptions& options, const std::string& address);

// The account the host runs as once started as root: `wanted` (--user), else the
// door folder's owner; `runAs` stays empty for none (not root, or --user root).
// False with `error` set.
bool ChooseAccount(const std::string& wanted, std::string& runAs, FileOwner& owner,
                   std::string& error);
// Gives root up for that account for good; true when `runAs` is empty.
bool BecomeAccount(const std::string& runAs, const FileOwner& owner, std::string& error);

// Runs in the door folder until a signal that ends it and the last call's end;
// 0, or 1 when a port cannot be opened, the accounts or the host keys cannot be
// had, or the privileges cannot be given up.
int RunHost(const HostOptions& options);

// --- For a front in the call process (a web or SSH port's) ---

// Tells the listener the caller's real address, learnt after the accept (a PROXY
// header, a trusted proxy's X-Forwarded-For): the listener keys the call's log-in
// slot and limits by it. False: refused (no slot for that address); say "busy" in
// the front's own protocol and end.
bool ReportAddress(const std::string& address);

// The listener's limits over the call's channel (waits, hashing turns, the log),
// for a front that checks a password itself (SSH).
LoginEvents& ChannelEvents();

// The log-in on `sock` (telnet inside, as a BBS web terminal speaks it) and then
// the door on it; `authenticated`: a name the front has let in already (the
// dialog is skipped); `callerMode`: the door's --caller option for the front's
// terminals, or none; `webSocket`: the socket carries a WebSocket call's frames
// (its 101 sent), read and written as such by the log-in and the door. Never returns.
[[noreturn]] void LogInAndRunDoor(const HostOptions& o, int sock,
                                  const std::string& authenticated = "",
                                  const char* callerMode = nullptr, bool webSocket = false);

}  // namespace kvl::host
