// A league packet: one board's month tables, or a hub's whole league table, as
// signed text. The same text, unsigned and with the sequences taken, is a board's
// standings file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scores/scores.h"

namespace kvl::league {

inline constexpr int kPacketVersion = 1;
// Bounds on what another board may send.
inline constexpr std::size_t kMaxName = 64;         // league, board and player names
inline constexpr std::size_t kMaxPlayers = 100000;  // per board and month
inline constexpr std::size_t kMaxBoards = 1000;     // per packet
inline constexpr std::size_t kMaxPacketBytes = 32u << 20;

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 64>;

// One board's table of one month (YYYY-MM), as that board last sent it.
struct BoardTable {
  std::string address;  // ZONE:NET/NODE
  std::string month;
  std::uint64_t sequence = 0;  // of the board's packet it came in
  std::string name;
  std::vector<PlayerRecord> players;
};

// The sequence last taken from a link.
struct Taken {
  std::string address;
  std::uint64_t sequence = 0;
};

struct Packet {
  std::string league;
  std::string from;  // the sender's address
  std::uint64_t sequence = 0;
  std::vector<Taken> taken;  // the standings file's only
  std::vector<BoardTable> boards;
};

enum class TextKind { kPacket, kStandings };

// The text without a signature: a packet's signed part, or a standings file whole.
std::string LeagueText(const Packet& p, TextKind kind);
// The packet's text with its signature line.
std::string SignedPacket(const Packet& p, const SecretKey& key);

// Reads a packet (checked against `key`, its signature line last) or a standings
// file. Returns "" or why the text is refused; `out` is set only when it is read.
std::string ReadLeagueText(std::string_view text, TextKind kind, const PublicKey* key, Packet& out);

// A league, board or player name as this board keeps it: control bytes blanks,
// at most kMaxName bytes.
std::string OutsideName(std::string_view name);
// "Z:N/F" with plain numbers, zone and net from 1, each up to 32767.
bool IsAddress(std::string_view text);
// The YYYY-MM of a MM-DD-YYYY date; "" when it is none.
std::string MonthOfDate(std::string_view date);
// The month before a YYYY-MM month, and the one after.
std::string MonthBefore(std::string_view month);
std::string MonthAfter(std::string_view month);

// Keys as the configuration and the sysop see them: lower-case hex.
std::string KeyHex(const unsigned char* key, std::size_t size);
bool KeyFromHex(std::string_view hex, unsigned char* key, std::size_t size);
// A new signing key; false when libsodium cannot start.
bool NewSigningKey(PublicKey& pub, SecretKey& secret);

}  // namespace kvl::league
