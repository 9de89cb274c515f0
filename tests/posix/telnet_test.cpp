#include "platform/posix/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvl {
namespace {

using namespace std::string_literals;

// Bytes as a telnet peer sends them, read by read in the pieces given.
struct Case {
  const char* what;
  std::vector<std::string> reads;
  std::string data;   // what the door reads
  std::string reply;  // what the door answers
};

// IAC and the verbs, spelled out so each case reads as the wire does.
const std::string IAC = "\xff", DO = "\xff\xfd", DONT = "\xff\xfe", WILL = "\xff\xfb",
                  WONT = "\xff\xfc", SB = "\xff\xfa", SE = "\xff\xf0";
const std::string BINARY = "\x00"s, ECHO = "\x01", SGA = "\x03", TM = "\x06", TTYPE = "\x18",
                  NAWS = "\x1f";

TEST(TelnetMachineTest, ReadsDataAndAnswersEachChangeOnce) {
  const Case cases[] = {
      {"IAC IAC is one data byte 255",
       {"a" + IAC + IAC + "b"},
       "a\xff"
       "b",
       ""},
      {"DO ECHO agreed, once", {DO + ECHO + "x" + DO + ECHO}, "x", WILL + ECHO},
      {"DONT ECHO after it is on",
       {DO + ECHO, DONT + ECHO, DONT + ECHO},
       "",
       WILL + ECHO + WONT + ECHO},
      {"DONT of an option never on: silence", {DONT + ECHO + DONT + NAWS}, "", ""},
      {"the peer's WILL ECHO refused each time it is asked",
       {WILL + ECHO, WILL + ECHO},
       "",
       DONT + ECHO + DONT + ECHO},
      {"WONT of an option never on: silence", {WONT + ECHO + WONT + SGA}, "", ""},
      {"SUPPRESS-GO-AHEAD both ways", {DO + SGA + WILL + SGA}, "", WILL + SGA + DO + SGA},
      {"BINARY both ways", {WILL + BINARY + DO + BINARY}, "", DO + BINARY + WILL + BINARY},
      {"WONT after WILL is answered DONT",
       {WILL + SGA, WONT + SGA, WONT + SGA},
       "",
       DO + SGA + DONT + SGA},
      {"other options refused, each time",
       {WILL + NAWS, DO + TTYPE, WILL + NAWS, DO + TTYPE, DO + NAWS},
       "",
       DONT + NAWS + WONT + TTYPE + DONT + NAWS + WONT + TTYPE + WONT + NAWS},
      {"every DO TIMING-MARK answered, however often",
       {"a" + DO + TM, DO + TM + "b" + DO + TM},
       "ab",
       WONT + TM + WONT + TM + WONT + TM},
      {"AYT answered with a visible line, once a read",
       {"a" + IAC + "\xf6" + "b" + IAC + "\xf6", IAC + "\xf6"},
       "ab",
       "\r\n[Yes]\r\n\r\n[Yes]\r\n"},
      {"a subnegotiation over the bound is dropped and data resumes",
       {"a" + SB + NAWS + std::string(1024, 'x'), "yz" + DO + SGA},
       "ayz",
       WILL + SGA},
      {"SB COMPRESS2 nobody agreed to leaves the input as it is",
       {SB + "\x56" + SE + "plain", SB + "\x55" + SE + "text"},
       "plaintext",
       ""},
      {"a subnegotiation at the bound is still one, closed or not",
       {SB + TTYPE + std::string(1024, 'x') + SE + "k",
        SB + NAWS + std::string(1024, 'x') + DO + ECHO + "m"},
       "km",
       WILL + ECHO},
      {"an option agreed again after it went off",
       {DO + ECHO + DONT + ECHO + DO + ECHO},
       "",
       WILL + ECHO + WONT + ECHO + WILL + ECHO},
      {"subnegotiation dropped", {"a" + SB + NAWS + "\x00\x50\x00\x18"s + SE + "b"}, "ab", ""},
      {"subnegotiation split across reads",
       {"a" + IAC, "\xfa", NAWS + "\x00\x50"s, "\x00\x18"s + IAC,
        "\xf0"
        "b"},
       "ab",
       ""},
      {"255 inside a subnegotiation",
       {SB + TTYPE +
        "\x00"
        "x"s +
        IAC + IAC + "y" + SE + "z"},
       "z",
       ""},
      {"a subnegotiation never closed ends at the next verb",
       {SB + NAWS + "\x00\x50"s + DO + ECHO + "k"},
       "k",
       WILL + ECHO},
      {"CR LF is one Enter", {"1\r\n2"}, "1\r2", ""},
      {"CR NUL is one Enter",
       {"1\r\x00"
        "2"s},
       "1\r2",
       ""},
      {"CR then LF in the next read", {"1\r", "\n2"}, "1\r2", ""},
      {"CR CR LF is two Enters", {"\r\r\n"}, "\r\r", ""},
      {"CR and another byte stay as they are", {"\rx\n"}, "\rx\n", ""},
      {"a command between CR and LF", {"\r" + IAC + "\xf1", "\n"}, "\r", ""},
      {"a lone IAC at the end of a read, then IAC",
       {"a" + IAC, IAC + "b"},
       "a\xff"
       "b",
       ""},
      {"a lone IAC at the end of a read, then a verb",
       {"a" + IAC, "\xfd" + ECHO + "b"},
       "ab",
       WILL + ECHO},
      {"a verb at the end of a read, its option in the next", {DO, SGA + "c"}, "c", WILL + SGA},
      {"other commands dropped: NOP, DM, BRK, IP, GA, a stray SE",
       {"a" + IAC + "\xf1" + IAC + "\xf2" + IAC + "\xf3" + IAC + "\xf4" + IAC + "\xf9" + SE + "b"},
       "ab",
       ""},
      {"every other byte passes",
       {"\x00\x01\x1b[A\x7f\xfe\x80"s},
       "\x00\x01\x1b[A\x7f\xfe\x80"s,
       ""},
  };
  for (const Case& c : cases) {
    TelnetMachine m;
    std::string data, reply;
    for (const std::string& r : c.reads) m.Receive(r, data, reply);
    EXPECT_EQ(data, c.data) << c.what;
    EXPECT_EQ(reply, c.reply) << c.what;
  }
}

// Two parties that answer what they hear stop, and agree on every option; the
// door stands in for the peer here, so it refuses the echo the other offers.
TEST(TelnetMachineTest, TwoMachinesNeverKeepEachOtherGoing) {
  TelnetMachine a, b;
  std::string toB = DO + ECHO + WILL + ECHO + DO + NAWS + WILL + SGA + DO + BINARY, toA;
  for (int round = 0; round < 10 && !(toA.empty() && toB.empty()); ++round) {
    std::string data, nextA, nextB;
    b.Receive(toB, data, nextA);
    a.Receive(toA, data, nextB);
    EXPECT_EQ(data, "");
    toA = nextA;
    toB = nextB;
  }
  EXPECT_EQ(toA + toB, "");
  for (int option = 0; option < 256; ++option) {
    auto o = static_cast<unsigned char>(option);
    EXPECT_EQ(a.Ours(o), b.Peers(o)) << option;
    EXPECT_EQ(a.Peers(o), b.Ours(o)) << option;
  }
  EXPECT_TRUE(b.Peers(telnet::kSuppressGoAhead) && a.Ours(telnet::kSuppressGoAhead));
  EXPECT_TRUE(b.BinaryOut());
  EXPECT_FALSE(b.Ours(telnet::kEcho) || b.Peers(telnet::kEcho));
}

// The door's offers: each asked once, none of an option already on; a refusal of
// the echo means the peer echoes itself, and silence refuses nothing.
TEST(TelnetMachineTest, OffersEchoAndSgaOnceAndFollowsTheEchoAnswer) {
  struct OfferCase {
    const char* what;
    std::string before, after;  // the peer's bytes before the offer, and after it
    std::string offers, replies;
    bool peerEchoes, echo;
  };
  const OfferCase cases[] = {
      {"both agreed", "", DO + ECHO + DO + SGA, WILL + ECHO + WILL + SGA, "", false, true},
      {"echo refused", "", DONT + ECHO + DO + SGA, WILL + ECHO + WILL + SGA, "", true, false},
      {"silence: agreed before", "", "", WILL + ECHO + WILL + SGA, "", false, false},
      {"echo already on: not asked again", DO + ECHO, DO + SGA, WILL + SGA, "", false, true},
      {"refused, then asked for again", "", DONT + ECHO + DO + ECHO, WILL + ECHO + WILL + SGA,
       WILL + ECHO, false, true},
      {"asked again by the peer: no loop", "", DO + ECHO + DO + SGA + DO + ECHO + DO + SGA,
       WILL + ECHO + WILL + SGA, "", false, true},
  };
  for (const OfferCase& c : cases) {
    TelnetMachine m;
    std::string data, reply, offers;
    m.Receive(c.before, data, reply);
    m.Offer(offers);
    reply.clear();
    m.Receive(c.after, data, reply);
    EXPECT_EQ(offers, c.offers) << c.what;
    EXPECT_EQ(reply, c.replies) << c.what;
    EXPECT_EQ(m.Ours(telnet::kEcho), c.echo) << c.what;
    EXPECT_EQ(m.PeerEchoes(), c.peerEchoes) << c.what;
    EXPECT_EQ(data, "") << c.what;
  }
}

TEST(TelnetMachineTest, EncodeDoublesIacAndSendsALoneCrAsCrNul) {
  TelnetMachine m;
  EXPECT_EQ(m.Encode("a\xff"
                     "b"),
            "a\xff\xff"
            "b");
  EXPECT_EQ(m.Encode("Hello\r\n"), "Hello\r\n");
  EXPECT_EQ(m.Encode("TIME LIMIT EXCEEDED!\r"), "TIME LIMIT EXCEEDED!\r\x00"s);
  EXPECT_EQ(m.Encode("\r\r\n\rx"), "\r\x00\r\n\r\x00x"s);
  std::string data, reply;
  m.Receive(DO + BINARY, data, reply);
  ASSERT_TRUE(m.BinaryOut());
  EXPECT_EQ(m.Encode("\r\xff"), "\r\xff\xff");
  m.Receive(DONT + BINARY, data, reply);
  EXPECT_EQ(m.Encode("\r"), "\r\x00"s);
}

}  // namespace
}  // namespace kvl
