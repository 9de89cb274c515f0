#include "host/nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

void FailureLog::Prune(double now) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    auto& times = it->second;
    while (!times.empty() && times.front() <= now - window_) times.pop_front();
    it = times.empty() ? failures_.erase(it) : std::next(it);
  }
}

void FailureLog::Note(const std::string& address, double now) {
  Prune(now);
  failures_[address].push_back(now);
}

bool FailureLog::AtLimit(const std::string& address, double now) {
  Prune(now);
  auto it = failures_.find(address);
  return it != failures_.end() && static_cast<int>(it->second.size()) >= limit_;
}

bool FailureLog::Refused(const std::string& address, double now) {
  return AtLimit(address, now) && now < failures_[address].back() + wait_;
}

namespace {

std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

bool WriteFile(const std::string& path, const std::string& content, std::string& error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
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
  std::string config;
  int fd = open(doorConfigPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) config.append(buf, static_cast<std::size_t>(n));
    close(fd);
  }
  std::string drop = folder + "/DOOR32.SYS";
  std::string cfg = folder + "/KVL.CFG";
  if (!WriteFile(drop, Door32Sys(call), error) || !WriteFile(cfg, NodeConfig(config, drop), error))
    return {};
  return cfg;
}

}  // namespace kvl::host
