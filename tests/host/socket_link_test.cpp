#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "host/telnet_link.h"
#include "tests/host/caller_pair.h"

namespace kvl::host {
namespace {

using namespace std::string_literals;
const std::string IAC = "\xff", DO = "\xff\xfd", WILL = "\xff\xfb", ECHO = "\x01", SGA = "\x03",
                  NAWS = "\x1f";

class SocketLinkTest : public ::testing::Test, public CallerPair {
 protected:
  std::string NextBytes(SocketLink& link, std::size_t count) {
    std::string out;
    while (out.size() < count) {
      int b = link.Next(link.Now() + 5);
      if (b < 0) break;
      out += static_cast<char>(b);
    }
    return out;
  }
};

// A link whose clock stands still: whatever the pacing waits for never comes.
class StillLink : public SocketLink {
 public:
  using SocketLink::SocketLink;
  double Now() override { return 1000; }
};

TEST_F(SocketLinkTest, AFloodThatReachesTheDeadlineTimesOutAtOnce) {
  StillLink link(door);
  Send(std::string(150, 'a'));
  // The burst is read at once; then the deadline has come while the pacing waits.
  EXPECT_EQ(NextBytes(link, 100), std::string(100, 'a'));
  EXPECT_EQ(link.Next(link.Now()), LoginLink::kTimedOut);
  EXPECT_EQ(link.Next(link.Now()), LoginLink::kTimedOut);
}

TEST_F(SocketLinkTest, OffersEchoAndSgaOnceAndReadsDataBetweenCommands) {
  SocketLink link(door);
  link.Offer();
  EXPECT_EQ(Received(), WILL + ECHO + WILL + SGA + DO + SGA);
  // The client agrees, asks for an option of its own, and types with a 255 in it.
  Send(DO + ECHO + "Ja" + DO + SGA + WILL + SGA + WILL + NAWS + "n" + IAC + IAC + "e");
  EXPECT_EQ(NextBytes(link, 5),
            "Jan\xff"
            "e");
  EXPECT_EQ(Received(), "\xff\xfe\x1f") << "only the new request answered: DONT NAWS";
  link.Send("a\xff\r");
  EXPECT_EQ(Received(), "a\xff\xff\r\0"s);
}

TEST_F(SocketLinkTest, WhatFollowsTheLastEnterIsLeftForTheDoor) {
  SocketLink link(door);
  Send("pw\r\n1\r\n");
  EXPECT_EQ(NextBytes(link, 3), "pw\r");
  link.Finish();
  char buf[16];
  ssize_t n = recv(door, buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "1\r\n");

  // CR NUL, with the NUL a moment later.
  SocketLink second(door);
  Send("pw\r");
  EXPECT_EQ(NextBytes(second, 3), "pw\r");
  Send("\0"s + "x");
  second.Finish();
  n = recv(door, buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "x");
}

TEST_F(SocketLinkTest, HangUpAndTimeOut) {
  SocketLink link(door);
  double start = link.Now();
  EXPECT_EQ(link.Next(start + 0.05), LoginLink::kTimedOut);
  EXPECT_GE(link.Now(), start + 0.05);
  Send("ab");
  close(caller);
  caller = -1;
  EXPECT_EQ(NextBytes(link, 5), "ab");
  EXPECT_EQ(link.Next(link.Now() + 5), LoginLink::kHungUp);
  EXPECT_FALSE(link.Pause(0.01));
}

}  // namespace
}  // namespace kvl::host
