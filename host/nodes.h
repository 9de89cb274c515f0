// The host's nodes: which are taken (and held against other hosts), and the files of a
// call in NODEn/.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kvl::host {

// Nodes `first` to `last` of the door folder (the working directory). A node in use
// is held by NODEn/NODE.LCK: shared locks of the host and of the call's process (the
// door inherits it), so another host on the same folder (a second port, a restart
// beside a running host, even once this one is gone) takes another node.
class NodeTable {
 public:
  NodeTable(int first, int last);
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;
  // The lowest node of the range that no call here or elsewhere holds, held; nothing
  // when all are busy.
  std::optional<int> Take();
  void Release(int node);

 private:
  int first_;
  std::vector<int> locks_;  // per node of the range: the host's hold on its lock, or -1
};

// The lock file of a node, made with its folder when missing; -1 when it cannot be had.
int OpenNodeLock(int node, bool closeOnExec);
// In a call's process once it has its node: a hold on the node's lock that the door
// keeps (no close-on-exec) until it ends. False when the folder's lock cannot be had.
bool HoldNodeForTheCall(int node);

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
