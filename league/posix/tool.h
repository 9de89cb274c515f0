// kvlleague's commands, each run on a door folder on Linux. Each returns the exit
// status: 0, or 1 with the reason written to standard error.
#pragma once

#include <string>

#include "league/config.h"

namespace kvl::league {

inline constexpr const char* kKeyFile = "KVLLEAGUE.KEY";
inline constexpr const char* kStandingsFile = "LEAGUE.DAT";
inline constexpr const char* kLogFile = "KVLLEAGUE.LOG";
inline constexpr const char* kToolLockFile = "KVLLEAGUE.LCK";
inline constexpr const char* kDoneFolder = "KVLLEAGUE.DONE";
inline constexpr const char* kQuarantineFolder = "KVLLEAGUE.BAD";
inline constexpr const char* kPacketSuffix = ".klp";

// Writes KVLLEAGUE.CFG and KVLLEAGUE.KEY and prints the public key.
int InitLeague(const std::string& folder, const LeagueConfig& c);
int PrintKey(const std::string& folder);
// `keyHex` the link's public key as `key` prints it.
int LinkBoard(const std::string& folder, Link link, const std::string& keyHex);
// A member's month tables into its hub's outgoing box.
int ExportTables(const std::string& folder);
// Every packet of the incoming boxes; then the standings and the bulletins.
int ImportPackets(const std::string& folder);
// The hub's league table into every member's outgoing box.
int SendLeagueTable(const std::string& folder);

// The YYYY-MM of the local clock.
std::string ThisMonth();

}  // namespace kvl::league
