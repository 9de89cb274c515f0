// kvlhost's SSH part is a module of its own (kvlhost-ssh.so), loaded only when an
// SSH port is asked for: a host without one never maps libssh, OpenSSL or Kerberos
// (about 2 MB of every host's memory, and code no caller of it can reach).
#pragma once

#include <string>
#include <vector>

#include "host/ssh.h"

namespace kvl::host {

struct SshModule {
  bool (*loadHostKeys)(const std::vector<std::string>& files, std::vector<HostKey>& keys,
                       std::string& error, FileOwner owner);
  std::string (*fingerprintsText)(const std::vector<HostKey>& keys);
  void (*runSshCall)(const SshCall& call, int sock);  // never returns
};

// The module beside the program (a build or a door folder), else in lib/games/korvalo
// beside its bin or games folder; nothing, with `error` set, when it cannot be had.
const SshModule* LoadSshModule(std::string& error);

}  // namespace kvl::host

// What the module gives; the program's own symbols are what it uses.
extern "C" const kvl::host::SshModule* kvl_ssh_module();
