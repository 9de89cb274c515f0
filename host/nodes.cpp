#include "host/nodes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/files.h"

namespace kvl::host {

NodeTable::NodeTable(int first, int last)
    : first_(first), locks_(static_cast<std::size_t>(last >= first ? last - first + 1 : 0), -1) {}

NodeTable::~NodeTable() {
  for (int fd : locks_)
    if (fd >= 0) close(fd);
}

int OpenNodeLock(int node, bool closeOnExec) {
  std::string folder = "NODE" + std::to_string(node);
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return open((folder + "/NODE.LCK").c_str(), O_RDWR | O_CREAT | (closeOnExec ? O_CLOEXEC : 0),
              0644);
}

std::optional<int> NodeTable::Take() {
  for (std::size_t i = 0; i < locks_.size(); ++i) {
    if (locks_[i] >= 0) continue;
    int node = first_ + static_cast<int>(i);
    int fd = OpenNodeLock(node, true);
    if (fd < 0) continue;
    // Exclusive first: no one else holds it. Shared then, so the call's own hold
    // joins this one; another host trying meanwhile finds it held either way.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && flock(fd, LOCK_SH | LOCK_NB) == 0) {
      locks_[i] = fd;
      return node;
    }
    close(fd);
  }
  return std::nullopt;
}

void NodeTable::Release(int node) {
  if (node < first_ || node - first_ >= static_cast<int>(locks_.size())) return;
  int& fd = locks_[static_cast<std::size_t>(node - first_)];
  if (fd >= 0) close(fd);
  fd = -1;
}

bool HoldNodeForTheCall(int node) {
  int fd = OpenNodeLock(node, false);
  if (fd < 0) return false;
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;  // left open: the door holds it
  close(fd);
  return false;
}

namespace {

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace

std::string NodeConfig(const std::string& doorConfig, const std::string& dropFilePath) {
  if (doorConfig.empty()) return Crlf({"2", "kvlhost", "", "", dropFilePath, "NO", "", "", ""});
  std::string out;
  std::size_t start = 0;
  int line = 1;
  while (start < doorConfig.size()) {
    std::size_t end = doorConfig.find('\n', start);
    std::size_t next = end == std::string::npos ? doorConfig.size() : end + 1;
    std::size_t textEnd = end == std::string::npos ? doorConfig.size() : end;
    if (textEnd > start && doorConfig[textEnd - 1] == '\r') --textEnd;
    if (line == 5)
      out += dropFilePath + doorConfig.substr(textEnd, next - textEnd);
    else
      out += doorConfig.substr(start, next - start);
    start = next;
    ++line;
  }
  // A file of fewer than five lines: the door reports it short as it would.
  return out;
}

std::string Door32Sys(const NodeCall& call) {
  return Crlf({"2", std::to_string(call.socketFd), "115200", "kvlhost", std::to_string(call.record),
               call.name, call.name, "10", std::to_string(call.minutes), "1",
               std::to_string(call.node)});
}

std::string WriteNodeFiles(const NodeCall& call, const std::string& doorConfigPath,
                           std::string& error) {
  std::string folder = "NODE" + std::to_string(call.node);
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot make " + folder + ": " + std::strerror(errno);
    return {};
  }
  // Opens that never wait: a FIFO at any of these is refused, never waited on.
  std::string config;
  if (ReadWholeFile(doorConfigPath, config) != 0) config.clear();
  std::string drop = folder + "/DOOR32.SYS";
  std::string cfg = folder + "/KVL.CFG";
  for (const auto& [path, text] :
       {std::pair{drop, Door32Sys(call)}, std::pair{cfg, NodeConfig(config, drop)}})
    if (int code = ReplaceWholeFile(path, text)) {
      error = "cannot write " + path + " (" + std::to_string(code) + ")";
      return {};
    }
  return cfg;
}

}  // namespace kvl::host
