/*
 * Writes the league settings as lines of a key word, a space and a value, and reads them back.
 * ConfigText and ReadConfig must agree on the key words, because an unknown one makes the whole
 * text invalid. Links are stored flat: a "link" line opens one, and the "key", "out" and "in"
 * lines after it fill the link opened last. AddLink changes only the settings in memory. Errors
 * come back as text for the user, with an empty string for success.
 */
#include "league/config.h"

namespace kvl::league {

namespace {

constexpr const char* kHeader =
    "# Korvalo league settings. Written by kvlleague: change them with kvlleague, not by hand.\n";

// A path or name that fits one line of the file.
bool IsOneLine(std::string_view s) {
  return !s.empty() && s.find('\n') == std::string_view::npos &&
         s.find('\r') == std::string_view::npos;
}

}  // namespace

bool IsGoodName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  // The cast keeps bytes from 128 up out of the control range where char is signed, so accented
  // letters pass.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return true;
}

// Values are written unchecked: an empty one, or one with a line feed, gives a text that
// ReadConfig refuses.
std::string ConfigText(const LeagueConfig& c) {
  std::string s = kHeader;
  s += "league " + c.league + "\n";
  s += "board " + c.board + "\n";
  s += "address " + c.address + "\n";
  s += std::string("role ") + (c.hub ? "hub" : "member") + "\n";
  s += "color-bulletin " + c.colorBulletin + "\n";
  s += "plain-bulletin " + c.plainBulletin + "\n";
  for (const Link& l : c.links) {
    s += "link " + l.address + "\n";
    s += "key " + KeyHex(l.key.data(), l.key.size()) + "\n";
    s += "out " + l.out + "\n";
    s += "in " + l.in + "\n";
  }
  return s;
}

std::string ReadConfig(std::string_view text, LeagueConfig& out) {
  LeagueConfig c;
  bool role = false;
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::size_t sp = line.find(' ');
    std::string_view key = line.substr(0, sp);
    // Only the first space separates, so a folder name may hold spaces: "out My Box" gives "My
    // Box".
    std::string value(sp == std::string_view::npos ? "" : line.substr(sp + 1));
    std::string bad = "line " + std::to_string(number) + " of " + kConfigFile + " is garbled";
    if (value.empty()) return bad;
    // A known key word whose value fails its check matches no branch and ends in the last else, as
    // garbled.
    if (key == "league" && IsGoodName(value)) {
      c.league = value;
    } else if (key == "board" && IsGoodName(value)) {
      c.board = value;
    } else if (key == "address" && IsAddress(value)) {
      c.address = value;
    } else if (key == "role" && (value == "hub" || value == "member")) {
      c.hub = value == "hub";
      // `hub` is false by default, so a flag of its own must record that a role line was there.
      role = true;
    } else if (key == "color-bulletin" && IsOneLine(value)) {
      c.colorBulletin = value;
    } else if (key == "plain-bulletin" && IsOneLine(value)) {
      c.plainBulletin = value;
    } else if (key == "link" && IsAddress(value)) {
      c.links.push_back(Link{value, "", "", {}});
    } else if (key == "key" && !c.links.empty() &&
               KeyFromHex(value, c.links.back().key.data(), c.links.back().key.size())) {
    } else if (key == "out" && !c.links.empty()) {
      c.links.back().out = value;
    } else if (key == "in" && !c.links.empty()) {
      c.links.back().in = value;
    } else {
      return bad;
    }
  }
  if (c.league.empty() || c.board.empty() || c.address.empty() || !role)
    return std::string(kConfigFile) + " lacks the league, board, address or role";
  for (const Link& l : c.links)
    if (l.out.empty() || l.in.empty())
      return std::string(kConfigFile) + ": the link of " + l.address + " lacks a folder";
  // `out` is set only here, so a failed read leaves the caller's settings as they were.
  out = std::move(c);
  return "";
}

std::string AddLink(LeagueConfig& c, const Link& link) {
  if (!IsAddress(link.address)) return "not an address: use ZONE:NET/NODE";
  if (link.address == c.address) return "that is this board's own address";
  if (!IsOneLine(link.out) || !IsOneLine(link.in)) return "a folder name must fit on one line";
  // An existing link is replaced before the one-link rule is applied; otherwise a member could not
  // change the folders or key of its hub.
  for (Link& l : c.links) {
    if (l.address == link.address) {
      l = link;
      return "";
    }
  }
  if (!c.hub && !c.links.empty())
    return "a member board has one link, to its hub (" + c.links[0].address + ")";
  c.links.push_back(link);
  return "";
}

}  // namespace kvl::league
