// The league packet's text: what is written reads back, and every text that is not
// one signed packet of this format is refused with its reason.
#include "league/packet.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>

namespace kvl::league {
namespace {

// A fresh signing pair for each instance. The check is an EXPECT because the fatal ASSERT macros
// return from the function and cannot be used in a constructor.
struct Keys {
  PublicKey pub;
  SecretKey secret;
  Keys() { EXPECT_TRUE(NewSigningKey(pub, secret)); }
};

// The malformed cases edit the text of this packet by exact substring, so a name, date or number
// changed here must be changed in their patterns too.
Packet Sample() {
  Packet p;
  p.league = "Northern Lights";
  p.from = "1:100/2";
  p.sequence = 1767312000;
  // The values are chosen for the round trip: an empty player name, a name with blanks at both
  // ends, a negative balance and a fraction. 250.5 and 0.125 are exact in binary, so EXPECT_EQ can
  // compare them.
  p.boards.push_back(BoardTable{"1:100/2",
                                "2027-01",
                                1767312000,
                                "Alpha BBS",
                                {{"Ann Smith", 12000, "01-02-2027"},
                                 {"", -250.5, "01-03-2027"},
                                 {"  Bob  ", 0.125, "01-31-2027"}}});
  // Fifteen nines stay below 2^53, so a double holds them exactly; a balance of sixteen digits is
  // refused in the malformed cases.
  p.boards.push_back(
      BoardTable{"1:100/3", "2026-12", 17, "Beta", {{"Cy", 999999999999999, "12-31-2026"}}});
  p.boards.push_back(BoardTable{"2:5/0", "2027-01", 4, "Empty Month", {}});
  return p;
}

// The taken sequences are not compared, so a caller that writes them checks them itself. The
// ASSERTs on the sizes keep the loops from indexing past the shorter list, but they end this
// function only, not the calling test.
void ExpectSame(const Packet& a, const Packet& b) {
  EXPECT_EQ(a.league, b.league);
  EXPECT_EQ(a.from, b.from);
  EXPECT_EQ(a.sequence, b.sequence);
  ASSERT_EQ(a.boards.size(), b.boards.size());
  for (std::size_t i = 0; i < a.boards.size(); ++i) {
    const BoardTable &x = a.boards[i], &y = b.boards[i];
    EXPECT_EQ(x.address, y.address);
    EXPECT_EQ(x.month, y.month);
    EXPECT_EQ(x.sequence, y.sequence);
    EXPECT_EQ(x.name, y.name);
    ASSERT_EQ(x.players.size(), y.players.size());
    for (std::size_t k = 0; k < x.players.size(); ++k) {
      EXPECT_EQ(x.players[k].PlayerName, y.players[k].PlayerName);
      EXPECT_EQ(x.players[k].Score, y.players[k].Score);
      EXPECT_EQ(x.players[k].LastPlayed, y.players[k].LastPlayed);
    }
  }
}

TEST(LeaguePacketTest, WhatIsWrittenReadsBackByteForByte) {
  Keys k;
  Packet p = Sample();
  std::string text = SignedPacket(p, k.secret);
  Packet back;
  ASSERT_EQ(ReadLeagueText(text, TextKind::kPacket, &k.pub, back), "");
  ExpectSame(p, back);
  // Signing again gives the same bytes because an Ed25519 signature depends only on the key and
  // the message, so this one comparison covers the body and the signature line.
  EXPECT_EQ(SignedPacket(back, k.secret), text);

  // The standings file: unsigned, with the sequences taken.
  p.taken = {{"1:100/3", 17}, {"1:100/4", 9}};
  std::string standings = LeagueText(p, TextKind::kStandings);
  // The packet read before is still in back: had the reader appended to it, there would be six
  // boards where ExpectSame wants three.
  ASSERT_EQ(ReadLeagueText(standings, TextKind::kStandings, nullptr, back), "");
  ExpectSame(p, back);
  ASSERT_EQ(back.taken.size(), 2u);
  EXPECT_EQ(back.taken[1].address, "1:100/4");
  EXPECT_EQ(back.taken[1].sequence, 9u);
  EXPECT_EQ(LeagueText(back, TextKind::kStandings), standings);
}

TEST(LeaguePacketTest, NamesFromOutsideLoseTheirControlBytes) {
  Keys k;
  Packet p = Sample();
  p.boards[0].name = "Evil\x1b[2J\rBoard";
  // Five bytes come before the x's: A, bell, tab, B and delete. The three control bytes turn into
  // blanks, and the 85 bytes are cut to kMaxName, which leaves room for kMaxName - 5 of the x's.
  p.boards[0].players[0].PlayerName = std::string("A\x07\tB\x7f") + std::string(80, 'x');
  std::string text = SignedPacket(p, k.secret);
  Packet back;
  ASSERT_EQ(ReadLeagueText(text, TextKind::kPacket, &k.pub, back), "");
  EXPECT_EQ(back.boards[0].name, "Evil [2J Board");
  EXPECT_EQ(back.boards[0].players[0].PlayerName, "A  B " + std::string(kMaxName - 5, 'x'));
}

// A text signed as a board signs: the body refused is then refused for what it says.
std::string Signed(const std::string& body, const SecretKey& key) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()),
                       body.size(), key.data());
  return body + "signature " + KeyHex(sig, sizeof sig) + "\n";
}

// Only the first match is replaced. A pattern that is not in the text fails here, since a replace
// at npos would throw out_of_range.
void Replace(std::string& s, const std::string& from, const std::string& to) {
  std::size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

TEST(LeaguePacketTest, EveryMalformedTextIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    const char* why;
  };
  // Cutting 4 bytes removes exactly the closing end line with its line feed, and renaming 2:5/0 to
  // 1:100/2 gives that board January 2027 a second time. A taken line is refused although
  // standings have such lines, because the kind asked for is a packet.
  const Case cases[] = {
      {"empty", [](std::string& s) { s.clear(); }, "not a league packet"},
      {"another format", [](std::string& s) { Replace(s, "KVLLEAGUE 1", "KVLSCORE 1"); },
       "not a league packet"},
      {"newer version", [](std::string& s) { Replace(s, "KVLLEAGUE 1", "KVLLEAGUE 2"); },
       "version 2 is not one this program reads"},
      {"no version", [](std::string& s) { Replace(s, "KVLLEAGUE 1", "KVLLEAGUE x"); },
       "no version"},
      {"no league", [](std::string& s) { Replace(s, "league Northern Lights\n", ""); },
       "no league name"},
      {"league too long",
       [](std::string& s) { Replace(s, "Northern Lights", std::string(65, 'L')); },
       "no league name"},
      {"bad sender", [](std::string& s) { Replace(s, "from 1:100/2", "from 1:100/2.5"); },
       "no sender address"},
      {"zone zero", [](std::string& s) { Replace(s, "from 1:100/2", "from 0:100/2"); },
       "no sender address"},
      {"leading zero", [](std::string& s) { Replace(s, "sequence 1767312000", "sequence 01"); },
       "no sequence"},
      {"unknown line", [](std::string& s) { Replace(s, "end\n", "exec rm -rf /\nend\n"); },
       "an unknown line"},
      {"taken in a packet",
       [](std::string& s) { Replace(s, "board 1:100/2", "taken 1:100/3 5\nboard 1:100/2"); },
       "an unknown line"},
      {"player before board",
       [](std::string& s) { Replace(s, "board 1:100/2", "player 5 01-02-2027 X\nboard 1:100/2"); },
       "an unknown line"},
      {"exponent score", [](std::string& s) { Replace(s, "player 12000 ", "player 1e4 "); },
       "a bad player line"},
      {"infinite score", [](std::string& s) { Replace(s, "player 12000 ", "player inf "); },
       "a bad player line"},
      {"sixteen digits",
       [](std::string& s) { Replace(s, "player 12000 ", "player 1000000000000000 "); },
       "a bad player line"},
      {"bare point", [](std::string& s) { Replace(s, "player 12000 ", "player 12000. "); },
       "a bad player line"},
      {"date of another month",
       [](std::string& s) { Replace(s, "12000 01-02-2027", "12000 02-02-2027"); },
       "a bad player line"},
      {"no date", [](std::string& s) { Replace(s, "12000 01-02-2027 ", "12000 "); },
       "a bad player line"},
      {"month thirteen", [](std::string& s) { Replace(s, "1:100/3 2026-12", "1:100/3 2026-13"); },
       "a bad board line"},
      {"board without name", [](std::string& s) { Replace(s, " 4 Empty Month", " 4 "); },
       "a bad board line"},
      {"board's month twice",
       [](std::string& s) { Replace(s, "2:5/0 2027-01", "1:100/2 2027-01"); },
       "a board's month twice"},
      {"cut short", [](std::string& s) { s.resize(s.size() - 4); }, "cut short: no end line"},
      {"after the end", [](std::string& s) { s += "player 1 01-02-2027 Late\n"; },
       "text after the end line"},
      {"dos line ends",
       [](std::string& s) {
         std::string t;
         // Each line now ends in a carriage return too, so the version on the first line reads as
         // 1 and a stray byte, which is no number.
         for (char c : s) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         s = t;
       },
       "no version"},
  };
  Keys k;
  for (const Case& c : cases) {
    std::string body = LeagueText(Sample(), TextKind::kPacket);
    c.edit(body);
    Packet out;
    // A mark to show that a refused text leaves the caller's packet as it was.
    out.league = "untouched";
    std::string why = ReadLeagueText(Signed(body, k.secret), TextKind::kPacket, &k.pub, out);
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(out.league, "untouched") << c.name;
  }
}

TEST(LeaguePacketTest, OnlyTheLinksKeyOverTheWholeTextPasses) {
  Keys k, other;
  std::string good = SignedPacket(Sample(), k.secret);
  std::string body = LeagueText(Sample(), TextKind::kPacket);
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  std::string changed = good;
  Replace(changed, "12000", "92000");
  std::string badHex = good;
  // The last byte is the line feed, so size - 2 is the last hex digit; G is not one.
  badHex[badHex.size() - 2] = 'G';
  // A signature line that is missing, malformed, too short, not last or without its line end
  // counts as not signed; a well-formed one that does not fit the key and text is a bad signature.
  // The cut takes the line feed and two digits and puts the line feed back, leaving 126 digits of
  // 128.
  const Case cases[] = {
      {"unsigned", body, "not signed"},
      {"another key's", SignedPacket(Sample(), other.secret), "bad signature"},
      {"a balance changed", changed, "bad signature"},
      {"signature not hex", badHex, "not signed"},
      {"signature cut", good.substr(0, good.size() - 3) + "\n", "not signed"},
      {"a line after it", good + "end\n", "not signed"},
      {"no line end", good.substr(0, good.size() - 1), "not signed"},
  };
  for (const Case& c : cases) {
    Packet out;
    EXPECT_EQ(ReadLeagueText(c.text, TextKind::kPacket, &k.pub, out), c.why) << c.name;
    EXPECT_TRUE(out.boards.empty()) << c.name;
  }
  Packet out;
  // The text the cases were made from passes, so it was their changes that were refused.
  EXPECT_EQ(ReadLeagueText(good, TextKind::kPacket, &k.pub, out), "");
  EXPECT_EQ(out.boards.size(), 3u);
}

TEST(LeaguePacketTest, AddressesMonthsAndKeys) {
  // Zone and net start at 1, the node at 0, and each number ends at 32767.
  for (const char* a : {"1:1/0", "2:5020/999", "32767:32767/32767"}) EXPECT_TRUE(IsAddress(a)) << a;
  // Refused here are missing parts, swapped separators, a point, a domain, a leading zero, a
  // blank, a sign and 32768, one past the top.
  for (const char* a : {"", "1:1", "1/1:1", "1:1/1.2", "1:1/1@fidonet", "1:01/1", "1:1/32768",
                        "0:1/1", "1:0/1", "1:1/ 1", "-1:1/1"})
    EXPECT_FALSE(IsAddress(a)) << a;
  // The date is month-day-year and the result year-month, so months compare in time order as plain
  // text. A date not in that form gives an empty string.
  EXPECT_EQ(MonthOfDate("01-02-2027"), "2027-01");
  EXPECT_EQ(MonthOfDate("13-02-2027"), "");
  EXPECT_EQ(MonthOfDate("1-02-2027"), "");
  EXPECT_EQ(MonthBefore("2027-01"), "2026-12");
  EXPECT_EQ(MonthAfter("2026-12"), "2027-01");
  EXPECT_EQ(MonthAfter("2027-09"), "2027-10");
  Keys k;
  PublicKey back{};
  ASSERT_TRUE(KeyFromHex(KeyHex(k.pub.data(), k.pub.size()), back.data(), back.size()));
  EXPECT_EQ(back, k.pub);
  // Dropping two digits leaves one byte too few for the buffer, and a short key is refused, not
  // padded.
  EXPECT_FALSE(KeyFromHex(KeyHex(k.pub.data(), k.pub.size()).substr(2), back.data(), back.size()));
  EXPECT_FALSE(KeyFromHex(std::string(64, 'F'), back.data(), back.size()));
}

}  // namespace
}  // namespace kvl::league
