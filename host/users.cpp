#include "host/users.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace kvl::host {

namespace {

// Passwords of 8 or more characters that lists of leaked ones put near the top.
constexpr std::array<std::string_view, 81> kCommon = {
    "password",    "12345678",   "123456789", "1234567890", "qwertyuiop",    "password1",
    "iloveyou",    "sunshine",   "princess",  "football",   "baseball",      "welcome1",
    "welcome",     "letmein1",   "trustno1",  "superman",   "starwars",      "whatever",
    "michelle",    "computer",   "corvette",  "mercedes",   "jennifer",      "jordan23",
    "master12",    "11111111",   "00000000",  "88888888",   "12341234",      "87654321",
    "qwerty123",   "1q2w3e4r",   "1qaz2wsx",  "zaq12wsx",   "abcd1234",      "abc12345",
    "password123", "passw0rd",   "p@ssw0rd",  "asdfghjk",   "asdfasdf",      "qwertyui",
    "123123123",   "987654321",  "999999999", "123qweasd",  "q1w2e3r4",      "q1w2e3r4t5",
    "1q2w3e4r5t",  "iloveyou1",  "changeme",  "admin123",   "administrator", "dragon12",
    "monkey12",    "shadow12",   "master123", "football1",  "baseball1",     "123456789a",
    "a1234567",    "aa123456",   "qwerty12",  "11223344",   "147258369",     "789456123",
    "fuckyou1",    "killer12",   "freedom1",  "internet",   "samantha1",     "chocolate",
    "blahblah",    "maverick",   "harley12",  "ranger12",   "secret12",      "secret123",
    "korvalo1",    "korvalo123", "letmein123"};

}  // namespace

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kNameMax) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

bool NewNameAllowed(std::string_view name) {
  if (name.size() < kNewNameMin || !ValidName(name)) return false;
  for (char c : name) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != ' ' && c != '\'' && c != '.' && c != '-' && c != '_')
      return false;
  }
  return true;
}

bool SameName(std::string_view a, std::string_view b) { return SameIgnoringCase(a, b); }

std::string NameKey(std::string_view name) { return LowerCase(name); }

bool CommonPassword(std::string_view password) {
  std::string lower = NameKey(password);
  return std::find(kCommon.begin(), kCommon.end(), lower) != kCommon.end();
}

HashCost HashCost::Interactive() {
  return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost HashCost::Least() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

std::string HashPassword(std::string_view password, const HashCost& cost) {
  if (sodium_init() < 0) return {};
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops, cost.memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return {};
  return out;
}

bool VerifyPassword(const std::string& hash, std::string_view password) {
  if (sodium_init() < 0) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::optional<User> ParseUserLine(const std::string& line, int record) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  std::size_t tab = line.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  User u{line.substr(0, tab), line.substr(tab + 1), record};
  if (!ValidName(u.name) || u.hash.rfind("$argon2id$", 0) != 0) return std::nullopt;
  return u;
}

}  // namespace kvl::host
