// Work done in a child process that ends with it: the memory the work touches
// (SQLite's caches, Argon2id's 64 MiB and the stack it grows) goes back whole,
// instead of staying in a log-in process that may wait a minute, a hundred of
// them at once.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kvl::host {

// `work`'s answer, from a child process; nothing when the child could not be
// made or did not answer. The child dies with the caller.
std::optional<std::string> Aside(const std::function<std::string()>& work);

}  // namespace kvl::host
