#include "host/websocket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "host/telnet_link.h"
#include "platform/posix/clock.h"
#include "platform/posix/signals.h"
#include "platform/posix/stream_line.h"
#include "tests/host/caller_pair.h"

namespace kvl::host {
namespace {

using namespace std::string_literals;

// A client frame as a browser sends it: masked with a fixed key.
std::string ClientFrame(unsigned char first, const std::string& payload, int lengthBits = 0,
                        bool masked = true) {
  std::string out(1, static_cast<char>(first));
  unsigned char mask = masked ? 0x80 : 0;
  std::size_t n = payload.size();
  if (lengthBits == 0) lengthBits = n < 126 ? 7 : n <= 0xffff ? 16 : 64;
  if (lengthBits == 7) {
    out += static_cast<char>(mask | n);
  } else if (lengthBits == 16) {
    out += static_cast<char>(mask | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  }
  const std::string key = "\x12\x34\x56\x78";
  if (masked) out += key;
  for (std::size_t i = 0; i < n; ++i) out += masked ? payload[i] ^ key[i & 3] : payload[i];
  return out;
}

std::string Close(int code, const std::string& reason = "") {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + reason;
}

// A socket pair: the host's or door's end, and the caller's.
// The door's line adopted on the door's end as a WebSocket call.
struct LinePair : CallerPair {
  explicit LinePair(bool telnet) {
    line.Adopt(door, door, telnet, StreamLine::Framing::kWebSocket);
  }
  ~LinePair() { line.CloseKeepingDtr(); }
  StreamLine line;
};

struct FrameCase {
  const char* name;
  std::string in;
  std::string door;    // the bytes the door gets
  std::string caller;  // the frames the caller gets
  int closeCode;       // 0: still open
};

TEST(WebSocketFrames, TableOfFramesGivesTheDoorsBytesAndTheCallersFrames) {
  const std::string big(5000, 'x'), mid(200, 'm'), cap(kMaxMessage, 'c');
  const std::vector<FrameCase> cases = {
      {"7-bit length", ClientFrame(0x82, "ab\xff\xfb\x01"), "ab\xff\xfb\x01", "", 0},
      {"16-bit length", ClientFrame(0x82, mid), mid, "", 0},
      {"64-bit length", ClientFrame(0x82, "hi", 64), "hi", "", 0},
      {"text frame", ClientFrame(0x81, "J\r"), "J\r", "", 0},
      {"whole cap in one message", ClientFrame(0x82, cap), cap, "", 0},
      {"unmasked", ClientFrame(0x82, "ab", 0, false), "",
       Frame(kClose, Close(1002, "frames from a client must be masked")), 1002},
      {"reserved bit", ClientFrame(0xc2, "ab"), "", Frame(kClose, Close(1002, "reserved bits set")),
       1002},
      {"fragmented with a ping between",
       ClientFrame(0x02, "Jo") + ClientFrame(0x89, "p!") + ClientFrame(0x00, "hn") +
           ClientFrame(0x80, "\r"),
       "John\r", Frame(kPong, "p!"), 0},
      {"over-long control frame", ClientFrame(0x89, std::string(126, 'p')), "",
       Frame(kClose, Close(1002, "bad control frame")), 1002},
      {"fragmented control frame", ClientFrame(0x09, "p"), "",
       Frame(kClose, Close(1002, "bad control frame")), 1002},
      {"over the cap in one frame", ClientFrame(0x82, big), "",
       Frame(kClose, Close(1009, "message too big")), 1009},
      {"over the cap across fragments, data before it kept",
       ClientFrame(0x82, "ok") + ClientFrame(0x02, cap) + ClientFrame(0x80, "y"), "ok",
       Frame(kClose, Close(1009, "message too big")), 1009},
      {"close with a code",
       ClientFrame(0x82, "a") + ClientFrame(0x88, Close(1001, "bye")) + ClientFrame(0x82, "lost"),
       "a", Frame(kClose, Close(1001)), 1001},
      {"close without a code", ClientFrame(0x88, ""), "", Frame(kClose, ""), 1000},
      {"close with one byte", ClientFrame(0x88, "\x03"), "",
       Frame(kClose, Close(1002, "bad close frame")), 1002},
      {"close with a code no one may send", ClientFrame(0x88, Close(1005)), "",
       Frame(kClose, Close(1002, "bad close code")), 1002},
      {"unknown opcode", ClientFrame(0x83, "x"), "", Frame(kClose, Close(1002, "unknown opcode")),
       1002},
      {"continuation without a message", ClientFrame(0x80, "x"), "",
       Frame(kClose, Close(1002, "no message to continue")), 1002},
      {"new message inside a message", ClientFrame(0x02, "x") + ClientFrame(0x82, "y"), "",
       Frame(kClose, Close(1002, "a message inside a message")), 1002},
      {"pong is only heard", ClientFrame(0x8a, "z") + ClientFrame(0x82, "k"), "k", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and a byte at a time: a frame split anywhere reads the same.
    for (bool bytewise : {false, true}) {
      FrameReader reader;
      std::string door, caller;
      if (bytewise)
        for (char b : c.in) reader.Feed(std::string_view(&b, 1), door, caller);
      else
        reader.Feed(c.in, door, caller);
      EXPECT_EQ(door, c.door);
      EXPECT_EQ(caller, c.caller);
      EXPECT_EQ(reader.Closed(), c.closeCode != 0);
      EXPECT_EQ(reader.CloseCode(), c.closeCode);
    }
    // The door's line on the browser's socket: the same bytes to the door, the same
    // frames to the caller, and a close is a lost carrier. (Byte by byte only while
    // open: after a close the line lingers for the caller's end.)
    for (bool bytewise : {false, true}) {
      if (bytewise && c.closeCode != 0) continue;
      SCOPED_TRACE(bytewise ? "line, a byte at a time" : "line, whole");
      LinePair pair(false);
      std::string door;
      auto take = [&] {
        pair.line.Fill();
        while (pair.line.Waiting() > 0) door += static_cast<char>(pair.line.Read());
      };
      for (std::size_t at = 0; at < c.in.size(); at += bytewise ? 1 : c.in.size()) {
        pair.Send(c.in.substr(at, bytewise ? 1 : c.in.size()));
        // The caller's end, read by the linger after the line's close.
        if (c.closeCode != 0 && at + (bytewise ? 1 : c.in.size()) >= c.in.size())
          shutdown(pair.caller, SHUT_WR);
        take();
      }
      EXPECT_EQ(door, c.door);
      EXPECT_EQ(pair.Received(), c.caller);
      EXPECT_EQ(pair.line.CarrierLost(), c.closeCode != 0);
    }
  }
}

TEST(WebSocketFrames, ServerFramesUseTheShortestLength) {
  EXPECT_EQ(Frame(kBinary, "ab"), "\x82\x02"s + "ab");
  EXPECT_EQ(Frame(kBinary, std::string(300, 'x')).substr(0, 4), "\x82\x7e\x01\x2c"s);
  EXPECT_EQ(Frame(kBinary, std::string(70000, 'x')).substr(0, 10),
            "\x82\x7f\x00\x00\x00\x00\x00\x01\x11\x70"s);
  EXPECT_EQ(CloseFrame(1013, "busy"), "\x88\x06\x03\xf5"s + "busy");
}

std::string Upgrade(const std::string& extra, const std::string& drop = "") {
  std::vector<std::string> lines = {"Host: kvl.test:8080",
                                    "Upgrade: websocket",
                                    "Connection: keep-alive, Upgrade",
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                    "Sec-WebSocket-Version: 13",
                                    "Origin: http://kvl.test:8080"};
  std::string out = "GET /ws HTTP/1.1\r\n";
  for (const auto& l : lines)
    if (drop.empty() || l.rfind(drop, 0) != 0) out += l + "\r\n";
  return out + extra + "\r\n";
}

struct HandshakeCase {
  const char* name;
  std::string head;
  std::size_t extra;  // bytes after the head before the answer
  std::vector<std::string> origins;
  int status;
  std::string firstLine;
};

TEST(WebSocketHandshake, TableOfRequestsGivesItsAnswer) {
  const std::vector<HandshakeCase> cases = {
      {"a good request", Upgrade(""), 0, {}, 101, "HTTP/1.1 101 Switching Protocols"},
      {"no Origin (no browser)", Upgrade("", "Origin"), 0, {}, 101, ""},
      {"no key", Upgrade("", "Sec-WebSocket-Key"), 0, {}, 400, "HTTP/1.1 400 Bad Request"},
      {"a key of 15 bytes",
       Upgrade("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j\r\n", "Sec-WebSocket-Key"),
       0,
       {},
       400,
       ""},
      {"wrong version",
       Upgrade("Sec-WebSocket-Version: 8\r\n", "Sec-WebSocket-Version"),
       0,
       {},
       426,
       "HTTP/1.1 426 Upgrade Required"},
      {"foreign Origin",
       Upgrade("Origin: http://evil.test\r\n", "Origin"),
       0,
       {},
       403,
       "HTTP/1.1 403 Forbidden"},
      {"Origin of the same host on another port",
       Upgrade("Origin: http://kvl.test:9999\r\n", "Origin"),
       0,
       {},
       403,
       ""},
      {"Origin on the allow-list",
       Upgrade("Origin: https://bbs.example\r\n", "Origin"),
       0,
       {"https://bbs.example/"},
       101,
       ""},
      {"own host not on a given allow-list", Upgrade(""), 0, {"https://bbs.example"}, 403, ""},
      {"two Origins", Upgrade("Origin: http://kvl.test:8080\r\n"), 0, {}, 403, ""},
      {"missing Host", Upgrade("", "Host"), 0, {}, 400, ""},
      {"two Hosts", Upgrade("Host: other\r\n"), 0, {}, 400, ""},
      {"no Upgrade", Upgrade("", "Upgrade"), 0, {}, 426, ""},
      {"no Connection: upgrade", Upgrade("Connection: close\r\n", "Connection"), 0, {}, 400, ""},
      {"a frame before the 101", Upgrade(""), 6, {}, 400, ""},
      {"a POST", "POST /ws HTTP/1.1\r\nHost: x\r\n\r\n", 0, {}, 405, ""},
      {"not HTTP", "HELLO\r\n\r\n", 0, {}, 400, ""},
      {"space before a colon", Upgrade("X-A : b\r\n"), 0, {}, 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebAnswer a = AnswerRequest(c.head, c.extra, c.origins);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.kind, c.status == 101 ? WebAnswer::kCall : WebAnswer::kRefused);
    if (!c.firstLine.empty()) {
      EXPECT_EQ(a.response.substr(0, a.response.find("\r\n")), c.firstLine);
    }
    if (c.status != 101) {
      EXPECT_NE(a.response.find("Connection: close\r\n"), std::string::npos);
    }
  }
  // The accept key of the RFC's own example.
  EXPECT_NE(AnswerRequest(Upgrade(""), 0, {})
                .response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
}

TEST(WebSocketHandshake, RequestEndIsFoundWithinTheLimit) {
  std::size_t length = 0;
  EXPECT_EQ(FindRequestEnd("GET / HTTP/1.1\r\nHost: a\r\n", length), RequestRead::kIncomplete);
  EXPECT_EQ(FindRequestEnd("GET / HTTP/1.1\r\n\r\nxy", length), RequestRead::kComplete);
  EXPECT_EQ(length, 18u);
  std::string longHead = "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequest, 'a');
  EXPECT_EQ(FindRequestEnd(longHead, length), RequestRead::kTooLong);
  EXPECT_EQ(FindRequestEnd(longHead + "\r\n\r\n", length), RequestRead::kTooLong);
}

TEST(WebSocketHandshake, PagesAndTheForwardedAddress) {
  WebAnswer a = AnswerRequest(
      "GET /?x=1 HTTP/1.1\r\nHost: a\r\nX-Forwarded-For: 10.0.0.9, 192.0.2.7\r\n\r\n", 0, {});
  EXPECT_EQ(a.kind, WebAnswer::kPage);
  EXPECT_EQ(a.path, "/index.html");
  EXPECT_EQ(a.forwarded, "192.0.2.7");
  EXPECT_EQ(AnswerRequest("GET /xterm.js HTTP/1.1\r\nHost: a\r\n\r\n", 0, {}).path, "/xterm.js");
}

// Waits (bounded) until the line's keep-alive is due, then lets it act.
void FillWhenDue(StreamLine& line) {
  double due = line.WakeAt();
  ASSERT_GE(due, 0);
  ASSERT_LT(due - MonotonicSeconds(), 5);
  while (MonotonicSeconds() < due) poll(nullptr, 0, 10);
  line.Fill();
}

TEST(WebSocketLine, PingsAfterSilenceAndAfterTwiceThatClosesAsALostCarrier) {
  LinePair pair(false);
  pair.line.SetKeepAliveSeconds(0.2, 0.4);
  pair.line.Fill();
  EXPECT_EQ(pair.Received(), "");
  FillWhenDue(pair.line);
  EXPECT_EQ(pair.Received(), Frame(kPing, "kvl"));
  // The caller's pong is heard: the silence starts again.
  pair.Send(ClientFrame(0x8a, "kvl"));
  double heard = MonotonicSeconds();
  pair.line.Fill();
  EXPECT_NEAR(pair.line.WakeAt(), heard + 0.2, 0.1);
  FillWhenDue(pair.line);
  EXPECT_EQ(pair.Received(), Frame(kPing, "kvl"));
  EXPECT_FALSE(pair.line.CarrierLost());
  // The caller ends its side once the close comes: the close's linger reads that end.
  std::thread caller([&] {
    pollfd p{pair.caller, POLLIN, 0};
    poll(&p, 1, 5000);
    shutdown(pair.caller, SHUT_WR);
  });
  FillWhenDue(pair.line);
  caller.join();
  EXPECT_EQ(pair.Received(), CloseFrame(1001, "no answer"));
  EXPECT_TRUE(pair.line.CarrierLost());
  EXPECT_EQ(pair.line.WakeAt(), -1);
}

TEST(WebSocketLine, TelnetInsideEachWriteOneFrameAndASignalClosesWith1001) {
  LinePair pair(true);
  // The telnet offers go first, in a frame of their own.
  pair.line.Write("");
  EXPECT_EQ(pair.Received(), Frame(kBinary, "\xff\xfb\x01\xff\xfb\x03"s));
  EXPECT_EQ(pair.line.Write("a\xff\r"), 3u);
  EXPECT_EQ(pair.Received(), Frame(kBinary, "a\xff\xff\r\0"s));
  // The caller agrees and types, a 255 doubled, in two frames.
  pair.Send(ClientFrame(0x82, "\xff\xfd\x01J\xff"s) + ClientFrame(0x82,
                                                                  "\xff"
                                                                  "5"s));
  pair.line.Fill();
  std::string door;
  while (pair.line.Waiting() > 0) door += static_cast<char>(pair.line.Read());
  EXPECT_EQ(door,
            "J\xff"
            "5"s);
  EXPECT_EQ(pair.Received(), "");
  // A write larger than the socket takes is owed whole, and goes before the next.
  const std::string screen(300000, 's');
  EXPECT_EQ(pair.line.Write(screen), screen.size());
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    while (got.size() < screen.size() + 10 + 2 + 1) {
      ssize_t n = recv(pair.caller, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, n);
    }
  });
  while (pair.line.Write("t") == 0) pair.line.AwaitRoom(1);
  reader.join();
  EXPECT_EQ(got, Frame(kBinary, screen) + Frame(kBinary, "t"));
  // The host stopping signals the door: its line closes with 1001 and is lost.
  HangupSignals signals;
  raise(SIGTERM);
  ASSERT_TRUE(HangupSignalled());
  shutdown(pair.caller, SHUT_WR);
  pair.line.CloseKeepingDtr();
  EXPECT_EQ(pair.Received(), CloseFrame(1001, "the host is stopping"));
}

// The log-in on a WebSocket call reads a frame at a time: the frames after the
// one with the last Enter stay in the socket for the door; what follows that
// Enter inside its own frame is dropped.
TEST(WebSocketLogIn, FramesAfterTheLastEnterAreLeftForTheDoor) {
  CallerPair pair;
  SocketLink link(pair.door, true);
  link.Offer();
  EXPECT_EQ(pair.Received(), Frame(kBinary, "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03"s));
  const std::string later = ClientFrame(0x82, "5") + ClientFrame(0x89, "p");
  pair.Send(ClientFrame(0x82, "J") + ClientFrame(0x89, "hi") + ClientFrame(0x82, "o\r\nx") + later);
  std::string line;
  for (int b; (b = link.Next(link.Now() + 5)) >= 0 && b != '\r';) line += static_cast<char>(b);
  EXPECT_EQ(line, "Jo");
  EXPECT_EQ(pair.Received(), Frame(kPong, "hi"));
  link.Send("ok\r\n");
  EXPECT_EQ(pair.Received(), Frame(kBinary, "ok\r\n"));
  link.Finish();
  char buf[64];
  ssize_t n = recv(pair.door, buf, sizeof buf, MSG_DONTWAIT);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), later);
  // An oversize message ends the log-in as a hang-up, after the close that says why.
  pair.Send(ClientFrame(0x82, std::string(5000, 'x')));
  shutdown(pair.caller, SHUT_WR);
  EXPECT_EQ(link.Next(link.Now() + 5), LoginLink::kHungUp);
  EXPECT_TRUE(link.FramesClosed());
  EXPECT_EQ(pair.Received(), CloseFrame(1009, "message too big"));
}

// An Enter whose CR ends its frame: the LF (or NUL) in a frame of its own is the
// log-in's; a frame with a key in it is the door's, whole.
TEST(WebSocketLogIn, TheEndOfAnEnterInTheNextFrameIsTakenAndNothingElse) {
  struct Case {
    std::string next, leftForTheDoor;
  };
  const Case cases[] = {{ClientFrame(0x82, "\n") + ClientFrame(0x82, "k"), ClientFrame(0x82, "k")},
                        {ClientFrame(0x82, "\0"s), ""},
                        {ClientFrame(0x82, "5"), ClientFrame(0x82, "5")},
                        {ClientFrame(0x82, "\nk"), ClientFrame(0x82, "\nk")},
                        {ClientFrame(0x89, "\n"), ClientFrame(0x89, "\n")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.next));
    CallerPair pair;
    SocketLink link(pair.door, true);
    pair.Send(ClientFrame(0x82, "J\r") + c.next);
    EXPECT_EQ(link.Next(link.Now() + 5), 'J');
    EXPECT_EQ(link.Next(link.Now() + 5), '\r');
    link.Finish();
    char buf[64];
    ssize_t n = recv(pair.door, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), c.leftForTheDoor);
  }
}

}  // namespace
}  // namespace kvl::host
