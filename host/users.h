// The callers kvlhost knows: a name and an Argon2id hash of its password, one a
// line in a file of the host's own, replaced whole when a caller is added.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvl::host {

constexpr std::size_t kNameMax = 30;
constexpr std::size_t kPasswordMin = 4;
constexpr std::size_t kPasswordMax = 64;

// A name a caller may log in with: 1 to kNameMax bytes of printable ASCII, not
// beginning or ending with a blank.
bool ValidName(std::string_view name);
// Names match without regard to letter case.
bool SameName(std::string_view a, std::string_view b);

// The cost of one hash; tests use the least libsodium allows, the host its
// interactive limits.
struct HashCost {
  unsigned long long ops;
  std::size_t memory;
  static HashCost Interactive();
  static HashCost Least();
};

// Argon2id in libsodium's string form, salt and cost inside; empty on failure.
std::string HashPassword(std::string_view password, const HashCost& cost);
bool VerifyPassword(const std::string& hash, std::string_view password);

struct User {
  std::string name;  // as first typed
  std::string hash;
  int record = 0;  // line of the file, from 1
};

class UsersFile {
 public:
  explicit UsersFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }

  // The file as it stands now; a missing file is no caller yet. False when it
  // cannot be read.
  bool Find(std::string_view name, std::optional<User>& user) const;

  enum class AddResult { kAdded, kTaken, kFailed };
  // Under the lock beside the file: read it again, and unless the name is
  // there by now, append the caller and replace the file (mode 0600, synced,
  // renamed into place). `user` gets the record as stored.
  AddResult Add(std::string_view name, const std::string& hash, User& user,
                std::string* error = nullptr) const;

 private:
  bool ReadLines(std::vector<std::string>& lines, std::string* error) const;
  std::string path_;
};

// A line of the file, or nothing for a comment or a garbled line.
std::optional<User> ParseUserLine(const std::string& line, int record);

}  // namespace kvl::host
