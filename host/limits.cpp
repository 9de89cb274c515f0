#include "host/limits.h"

#include <algorithm>

namespace kvl::host {

namespace {
// Beyond this many tries in a window the wait is at its longest anyway.
constexpr std::size_t kKeptTries = 64;
}  // namespace

double BackoffSeconds(int count) {
  if (count <= 0) return 0;
  return count > 5 ? 30 : std::min(30.0, static_cast<double>(1 << (count - 1)));
}

void Throttle::Prune(double now) {
  if (now < pruned_ + 1) return;  // once a second is enough for a window of minutes
  pruned_ = now;
  for (auto it = tries_.begin(); it != tries_.end();) {
    auto& times = it->second;
    while (!times.empty() && times.front() <= now - window_) times.pop_front();
    it = times.empty() ? tries_.erase(it) : std::next(it);
  }
}

void Throttle::Wrong(const std::string& key, double now) {
  Prune(now);
  auto& times = tries_[key];
  times.push_back(now);
  if (times.size() > kKeptTries) times.pop_front();
}

double Throttle::Wait(const std::string& key, double now) {
  Prune(now);
  auto it = tries_.find(key);
  if (it == tries_.end()) return 0;
  int counted = 0;
  for (double t : it->second) counted += t > now - window_;
  if (counted <= free_) return 0;
  return std::max(0.0, it->second.back() + BackoffSeconds(counted - free_) - now);
}

}  // namespace kvl::host
