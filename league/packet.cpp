/*
 * Writes and reads the league's text in two kinds, a signed packet and unsigned standings, which
 * share one body format. LeagueText builds the body and SignedPacket adds a signature line over
 * it. ReadLeagueText goes the other way: it limits the size, checks a packet's signature if given
 * a key, and only then has ReadBody parse the lines. ReadBody works on a packet of its own and
 * hands it over once the whole text has passed. Errors come back as text, with an empty string for
 * success.
 */
#include "league/packet.h"

#include <sodium.h>

#include <charconv>
#include <cmath>
#include <set>
#include <utility>

namespace kvl::league {

namespace {

constexpr std::string_view kMagic = "KVLLEAGUE ";
constexpr std::string_view kSignature = "signature ";
// A score beyond this is no month's play: the text holds 15 whole digits at most.
constexpr double kMaxScore = 999999999999999.0;

bool IsDigits(std::string_view s, std::size_t most) {
  if (s.empty() || s.size() > most) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Plain digits without a leading zero (but "0"), at most `most` of them.
bool ReadCount(std::string_view s, std::size_t most, std::uint64_t& out) {
  // Each number has one spelling: "7" passes and "07" does not. With `most` at 19 the value cannot
  // overflow, as nineteen nines are still below the 64-bit limit of about 1.8e19.
  if (!IsDigits(s, most) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// [-] up to 15 digits [. up to 17 digits]: what the writer gives, nothing else.
bool ReadScore(std::string_view s, double& out) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '-') body.remove_prefix(1);
  std::size_t dot = body.find('.');
  std::string_view whole = body.substr(0, dot);
  // from_chars alone would also take "1e5", "inf" or "nan"; the digit checks keep these out. They
  // refuse "12." and ".5" too, because both sides of a dot need a digit.
  if (!IsDigits(whole, 15)) return false;
  if (dot != std::string_view::npos && !IsDigits(body.substr(dot + 1), 17)) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

void AppendScore(std::string& out, double x) {
  // Infinities and NaN become 0. Negative zero compares equal to 0 and is replaced as well, so
  // "-0" is never written.
  if (!std::isfinite(x) || x == 0) x = 0;
  x = std::fmax(-kMaxScore, std::fmin(kMaxScore, x));
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  // A tiny value such as 1e-300 needs over 300 characters in fixed form and does not fit in buf;
  // it is written as 0.
  if (ec != std::errc()) {
    out += '0';
    return;
  }
  out.append(buf, end);
}

bool IsMonth(std::string_view m) {
  if (m.size() != 7 || m[4] != '-' || !IsDigits(m.substr(0, 4), 4) || !IsDigits(m.substr(5), 2))
    return false;
  // The digits were checked above, so this arithmetic is sound: "09" gives 0 * 10 + 9 = 9.
  int month = (m[5] - '0') * 10 + (m[6] - '0');
  return month >= 1 && month <= 12 && m.substr(0, 4) != "0000";
}

// The next space-separated word of `rest`, which keeps what follows it.
std::string_view Word(std::string_view& rest) {
  // From "a b c" it returns "a" and leaves "b c". Two spaces in a row give an empty word, which
  // the callers' field checks refuse. A name comes last on its line and is read from `rest`
  // itself, so it may hold spaces.
  std::size_t sp = rest.find(' ');
  std::string_view w = rest.substr(0, sp);
  rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
  return w;
}

bool ReadName(std::string_view s, std::string& out, bool mayBeEmpty = false) {
  // The length is checked first because OutsideName would silently cut a name that is too long.
  if ((s.empty() && !mayBeEmpty) || s.size() > kMaxName) return false;
  out = OutsideName(s);
  return true;
}

// Line by line through a text whose every line ends with a line feed.
class Lines {
 public:
  explicit Lines(std::string_view t) : t_(t) {}
  bool Next(std::string_view& line) {
    if (pos_ >= t_.size()) return false;
    std::size_t nl = t_.find('\n', pos_);
    // A last line without its line feed is not returned and pos_ stays before it, so a text cut
    // inside its "end" line counts as cut short.
    if (nl == std::string_view::npos) return false;
    line = t_.substr(pos_, nl - pos_);
    pos_ = nl + 1;
    ++number_;
    return true;
  }
  bool AtEnd() const { return pos_ >= t_.size(); }
  int Number() const { return number_; }

 private:
  std::string_view t_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

std::string Bad(const Lines& lines, const char* what) {
  return "line " + std::to_string(lines.Number()) + ": " + what;
}

// The unsigned text: header, sequences taken, boards and their players, "end".
std::string ReadBody(std::string_view text, TextKind kind, Packet& out) {
  Lines lines(text);
  std::string_view line;
  if (!lines.Next(line) || line.substr(0, kMagic.size()) != kMagic) return "not a league packet";
  std::uint64_t version = 0;
  if (!ReadCount(line.substr(kMagic.size()), 4, version)) return Bad(lines, "no version");
  if (version != kPacketVersion)
    return "version " + std::to_string(version) + " is not one this program reads";

  Packet p;
  auto header = [&](std::string_view key, std::string_view& value) {
    // The size comparison must come before the index, which would otherwise read past a line
    // holding only the key word.
    if (!lines.Next(line) || line.substr(0, key.size()) != key || line.size() == key.size() ||
        line[key.size()] != ' ')
      return false;
    value = line.substr(key.size() + 1);
    return true;
  };
  std::string_view v;
  if (!header("league", v) || !ReadName(v, p.league)) return Bad(lines, "no league name");
  if (!header("from", v) || !IsAddress(v)) return Bad(lines, "no sender address");
  p.from = v;
  if (!header("sequence", v) || !ReadCount(v, 19, p.sequence)) return Bad(lines, "no sequence");

  // The key is address and month together, so one board may appear several times with different
  // months.
  std::set<std::pair<std::string, std::string>> boardsSeen;
  std::set<std::string> takenSeen;
  bool ended = false;
  std::size_t players = 0;
  while (lines.Next(line)) {
    std::string_view rest = line;
    std::string_view key = Word(rest);
    // "end " with a space after it also leaves `rest` empty, so the whole line is compared as
    // well.
    if (key == "end" && rest.empty() && line == "end") {
      ended = true;
      break;
    }
    // Taken lines count only in standings and only before the first board; elsewhere they fall
    // through to "an unknown line".
    if (key == "taken" && kind == TextKind::kStandings && p.boards.empty()) {
      Taken t;
      t.address = Word(rest);
      if (!IsAddress(t.address) || !ReadCount(rest, 19, t.sequence))
        return Bad(lines, "a bad taken line");
      if (!takenSeen.insert(t.address).second) return Bad(lines, "a link taken twice");
      p.taken.push_back(std::move(t));
    } else if (key == "board") {
      if (p.boards.size() >= kMaxBoards) return Bad(lines, "too many boards");
      BoardTable b;
      // The fields are taken in the order LeagueText writes them; what is left after the sequence
      // is the name, spaces included.
      b.address = Word(rest);
      b.month = Word(rest);
      std::string_view seq = Word(rest);
      if (!IsAddress(b.address) || !IsMonth(b.month) || !ReadCount(seq, 19, b.sequence) ||
          !ReadName(rest, b.name))
        return Bad(lines, "a bad board line");
      if (!boardsSeen.insert({b.address, b.month}).second)
        return Bad(lines, "a board's month twice");
      p.boards.push_back(std::move(b));
      // The player limit is per board, so the count starts again with each board line.
      players = 0;
    } else if (key == "player" && !p.boards.empty()) {
      if (++players > kMaxPlayers) return Bad(lines, "too many players");
      PlayerRecord r;
      std::string_view score = Word(rest);
      // The date must lie in the month of the board line above. MonthOfDate gives "" for a
      // malformed date, which never equals a month that passed IsMonth.
      r.LastPlayed = Word(rest);
      if (!ReadScore(score, r.Score) || MonthOfDate(r.LastPlayed) != p.boards.back().month ||
          !ReadName(rest, r.PlayerName, true))
        return Bad(lines, "a bad player line");
      p.boards.back().players.push_back(std::move(r));
    } else {
      return Bad(lines, "an unknown line");
    }
  }
  // Without this check, a text cut off between two lines would pass as a shorter but complete one.
  if (!ended) return "cut short: no end line";
  if (!lines.AtEnd()) return Bad(lines, "text after the end line");
  out = std::move(p);
  return "";
}

// The month `by` (one either way) from a YYYY-MM month.
std::string MonthStep(std::string_view month, int by) {
  // The month must have passed IsMonth, since stoi throws on text that is no number. From
  // "2001-01" with -1, m becomes 0, then 12, and y 2000, giving "2000-12". The year is padded back
  // to four digits.
  int y = std::stoi(std::string(month.substr(0, 4))), m = std::stoi(std::string(month.substr(5)));
  m += by;
  if (m == 0) m = 12, --y;
  if (m == 13) m = 1, ++y;
  std::string year = std::to_string(y);
  return std::string(year.size() < 4 ? 4 - year.size() : 0, '0') + year + (m < 10 ? "-0" : "-") +
         std::to_string(m);
}

}  // namespace

std::string OutsideName(std::string_view name) {
  std::string s(name.substr(0, kMaxName));
  // A line feed in a name becomes a space, so a name cannot start a line of its own in the text.
  // The cut above counts bytes, not characters.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
  return s;
}

bool IsAddress(std::string_view text) {
  std::size_t colon = text.find(':'), slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon)
    return false;
  std::uint64_t zone, net, node;
  // "21:1/100" gives zone 21, net 1 and node 100; only the node may be 0. A second colon or slash
  // lands in one of the parts and fails as a non-digit. The ranges are tested last, as the numbers
  // are set only once ReadCount has passed.
  return ReadCount(text.substr(0, colon), 5, zone) &&
         ReadCount(text.substr(colon + 1, slash - colon - 1), 5, net) &&
         ReadCount(text.substr(slash + 1), 5, node) && zone >= 1 && zone <= 32767 && net >= 1 &&
         net <= 32767 && node <= 32767;
}

std::string MonthOfDate(std::string_view date) {
  if (date.size() != 10 || date[2] != '-' || date[5] != '-') return "";
  // The date is MM-DD-YYYY: "05-17-2003" gives "2003-05". The day is only checked for being two
  // digits.
  std::string m = std::string(date.substr(6)) + "-" + std::string(date.substr(0, 2));
  return IsMonth(m) && IsDigits(date.substr(3, 2), 2) ? m : "";
}

std::string MonthBefore(std::string_view month) { return MonthStep(month, -1); }
std::string MonthAfter(std::string_view month) { return MonthStep(month, 1); }

std::string LeagueText(const Packet& p, TextKind kind) {
  // This is an estimate to save reallocations; a longer text still grows as needed.
  std::size_t size = 128;
  for (const BoardTable& b : p.boards) size += 96 + b.players.size() * 56;
  std::string s;
  s.reserve(size);
  s += kMagic;
  s += std::to_string(kPacketVersion);
  s += "\nleague " + OutsideName(p.league) + "\nfrom " + p.from + "\nsequence " +
       std::to_string(p.sequence) + "\n";
  // These lines must come before the boards, because ReadBody refuses a taken line after the first
  // one.
  if (kind == TextKind::kStandings)
    for (const Taken& t : p.taken)
      s += "taken " + t.address + " " + std::to_string(t.sequence) + "\n";
  for (const BoardTable& b : p.boards) {
    s += "board " + b.address + " " + b.month + " " + std::to_string(b.sequence) + " " +
         OutsideName(b.name) + "\n";
    for (const PlayerRecord& r : b.players) {
      s += "player ";
      AppendScore(s, r.Score);
      s += ' ';
      s += r.LastPlayed;
      s += ' ';
      s += OutsideName(r.PlayerName);
      s += '\n';
    }
  }
  s += "end\n";
  return s;
}

std::string SignedPacket(const Packet& p, const SecretKey& key) {
  // The signature covers these exact bytes, up to the line feed after "end", so nothing may change
  // in them before it is appended.
  std::string s = LeagueText(p, TextKind::kPacket);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                       key.data());
  s += kSignature;
  s += KeyHex(sig, sizeof sig);
  s += '\n';
  return s;
}

std::string ReadLeagueText(std::string_view text, TextKind kind, const PublicKey* key,
                           Packet& out) {
  if (text.size() > kMaxPacketBytes) return "larger than any league packet";
  // Standings carry no signature, so `key` is not used for them.
  if (kind == TextKind::kStandings) return ReadBody(text, kind, out);
  // The signature line is the last; it covers every byte before it.
  std::size_t at = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
  // The search starts before the final line feed and so finds the one that ends the line above. If
  // there is none, the whole text is taken as the last line.
  std::string_view last = at == std::string_view::npos ? text : text.substr(at + 1);
  if (last.substr(0, kSignature.size()) != kSignature || last.back() != '\n') return "not signed";
  unsigned char sig[crypto_sign_BYTES];
  if (!KeyFromHex(last.substr(kSignature.size(), last.size() - kSignature.size() - 1), sig,
                  sizeof sig))
    return "not signed";
  // If no line feed was found, at + 1 wraps to 0 and the body is empty, which ReadBody refuses.
  std::string_view body = text.substr(0, at + 1);
  // With a null key the signature line must still be there and well formed, but it is not
  // verified.
  if (key) {
    if (sodium_init() < 0) return "no signature check: libsodium did not start";
    if (crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(body.data()),
                                    body.size(), key->data()) != 0)
      return "bad signature";
  }
  return ReadBody(body, kind, out);
}

std::string KeyHex(const unsigned char* key, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    s += kHex[key[i] >> 4];
    s += kHex[key[i] & 15];
  }
  return s;
}

bool KeyFromHex(std::string_view hex, unsigned char* key, std::size_t size) {
  if (hex.size() != size * 2) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Only lower-case letters are taken, as KeyHex writes them, so a key has a single spelling.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < size; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    // The bytes before a bad digit are already written, so `key` must not be used after a false.
    if (hi < 0 || lo < 0) return false;
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

bool NewSigningKey(PublicKey& pub, SecretKey& secret) {
  // libsodium must be started before it makes keys; a repeated start returns 1, so only a negative
  // result is a failure.
  if (sodium_init() < 0) return false;
  return crypto_sign_keypair(pub.data(), secret.data()) == 0;
}

}  // namespace kvl::league
