// KVLLEAGUE.CFG: this board's place in a league, written by kvlleague itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "league/packet.h"

namespace kvl::league {

inline constexpr const char* kConfigFile = "KVLLEAGUE.CFG";

// A link: on a member its hub, on the hub a member. The folders are binkd's file
// boxes for that link: `out` what binkd sends to it, `in` what binkd received from it.
struct Link {
  std::string address;
  std::string out, in;
  PublicKey key{};
};

struct LeagueConfig {
  std::string league, board, address;
  bool hub = false;
  std::string colorBulletin = "LEAGUE.ANS", plainBulletin = "LEAGUE.ASC";
  std::vector<Link> links;
};

std::string ConfigText(const LeagueConfig& c);
// "" or why the text is no configuration.
std::string ReadConfig(std::string_view text, LeagueConfig& c);
// Adds a link, or changes the one of that address. "" or why not (a member has one hub).
std::string AddLink(LeagueConfig& c, const Link& link);
// A league or board name as `init` takes it: 1 to kMaxName bytes, no control bytes.
bool IsGoodName(std::string_view name);

}  // namespace kvl::league
