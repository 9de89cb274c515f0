// What kvlhost asks of a caller's name and password, and the password hashes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvl::host {

constexpr std::size_t kNameMax = 30;
constexpr std::size_t kNewNameMin = 2;
constexpr std::size_t kPasswordMin = 8;
constexpr std::size_t kPasswordMax = 64;

// A name a caller may log in with: 1 to kNameMax bytes of printable ASCII, not
// beginning or ending with a blank (names taken over from an older users file
// may hold any of them).
bool ValidName(std::string_view name);
// A name a new caller may choose: letters, digits, blanks and ' . - _, kNewNameMin
// to kNameMax characters, no blank at either end.
bool NewNameAllowed(std::string_view name);
// Names match without regard to letter case (ASCII, as SQLite's NOCASE does).
bool SameName(std::string_view a, std::string_view b);
// The name in lower case: the key of the per-name limits.
std::string NameKey(std::string_view name);

// A password too common to be let in as a new one (a short list shipped inside).
bool CommonPassword(std::string_view password);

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
  std::string name;  // as stored
  std::string hash;
  long long record = 0;  // the account's number, from 1
};

// A line of an older users file ("name TAB hash"), or nothing for a comment or a
// garbled line.
std::optional<User> ParseUserLine(const std::string& line, int record);

}  // namespace kvl::host
