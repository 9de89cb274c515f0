// A board's league standings: what it took from its links and its own scores, the
// judgement of each packet that comes in, the hub's table, and the two bulletins.
#pragma once

#include <string>
#include <vector>

#include "league/config.h"
#include "league/packet.h"
#include "scores/bulletins.h"
#include "scores/scores.h"

namespace kvl::league {

// This board's tables from KVL.SCO: the month `month` (YYYY-MM) always, empty when no
// one played yet, and the month before while the file still holds it.
std::vector<BoardTable> OwnTables(const ScoreTable& t, const LeagueConfig& c,
                                  std::uint64_t sequence, const std::string& month);
// The standings with this board's tables put in place of what they held of it.
void PutOwnTables(Packet& standings, std::vector<BoardTable> own, const std::string& address);

enum class Verdict { kTake, kIgnore, kQuarantine };
struct Judgement {
  Verdict verdict;
  std::string why;  // for the log
};
// What an import does with a packet whose signature the key of `link` proved: a
// hub takes a member's packet for that member's board only, a member its hub's for
// the whole league; repeats and months before last month's are ignored.
Judgement JudgePacket(const LeagueConfig& c, const Link& link, const Packet& standings,
                      const Packet& p, const std::string& month);
// Takes a packet JudgePacket let in: each of its tables replaces the standings' of
// that board and month when it is newer; this board's own and old months are left.
void TakePacket(Packet& standings, const Packet& p, const Link& link, const LeagueConfig& c,
                const std::string& month);
// Forgets the months before the month before `month`.
void DropOldMonths(Packet& standings, const std::string& month);

// The hub's packet to its members: every table of the standings.
Packet LeagueTable(const Packet& standings, const LeagueConfig& c, std::uint64_t sequence);

// The league bulletins of `month`: every board's players by falling balance, each
// with the board's name, and last month's best; at most 79 columns a line, the
// door's colours, CR LF line ends.
BulletinTexts LeagueBulletins(const Packet& standings, const std::string& league,
                              const std::string& month);

}  // namespace kvl::league
