// The host's limits that outlive a call: wrong tries by name and by address.
#pragma once

#include <deque>
#include <map>
#include <string>

namespace kvl::host {

// 1, 2, 4 ... seconds, at most 30, for the `count`-th wrong try counted (from 1).
double BackoffSeconds(int count);

// Wrong tries by key within a window: once more than `free` of them are in it, the
// next check waits BackoffSeconds(count - free) after the last of them.
class Throttle {
 public:
  Throttle(int free, double window) : free_(free), window_(window) {}
  void Wrong(const std::string& key, double now);
  void Forget(const std::string& key) { tries_.erase(key); }
  // Seconds still to wait at `now`; 0 when none.
  double Wait(const std::string& key, double now);
  std::size_t Keys() const { return tries_.size(); }

 private:
  void Prune(double now);
  int free_;
  double window_;
  double pruned_ = 0;
  std::map<std::string, std::deque<double>> tries_;
};

}  // namespace kvl::host
