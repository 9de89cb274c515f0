#include "host/nodes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/files.h"

namespace kvl::host {

std::optional<int> NodeTable::Take() {
  for (std::size_t i = 0; i < taken_.size(); ++i)
    if (!taken_[i]) {
      taken_[i] = true;
      return static_cast<int>(i + 1);
    }
  return std::nullopt;
}

void NodeTable::Release(int node) {
  if (node >= 1 && static_cast<std::size_t>(node) <= taken_.size())
    taken_[static_cast<std::size_t>(node - 1)] = false;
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
