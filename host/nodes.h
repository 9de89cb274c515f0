// The host's nodes: which are taken, and the files of a call in NODEn/.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvl::host {

class NodeTable {
 public:
  explicit NodeTable(int count) : taken_(static_cast<std::size_t>(count), false) {}
  // The lowest free node from 1, taken; nothing when all are busy.
  std::optional<int> Take();
  void Release(int node);

 private:
  std::vector<bool> taken_;
};

struct NodeCall {
  int node = 0;
  int socketFd = 0;
  std::string name;
  long long record = 0;
  int minutes = 60;
};

// The door folder's KVL.CFG for a node: line 5 names the node's DOOR32.SYS;
// the other lines and their line ends are kept. Without a KVL.CFG (empty
// `doorConfig`), one with the BBS name "kvlhost" and no bulletins.
std::string NodeConfig(const std::string& doorConfig, const std::string& dropFilePath);
std::string Door32Sys(const NodeCall& call);
// NODEn/ made when missing, DOOR32.SYS and KVL.CFG written in it; the path of
// the node's KVL.CFG relative to the door folder, or empty with `error` set.
std::string WriteNodeFiles(const NodeCall& call, const std::string& doorConfigPath,
                           std::string& error);

}  // namespace kvl::host
