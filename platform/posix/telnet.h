// The telnet protocol on a caller's socket, without the socket: bytes received
// become data bytes and the answers owed to the peer; data to send is escaped.
// libtelnet parses commands and keeps the option states (RFC 1143); this is the
// door's part: what it agrees to, Enter, timing marks, subnegotiations dropped.
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <string_view>

namespace kvl {

namespace telnet {
constexpr unsigned char kSe = 240, kAyt = 246, kSb = 250, kWill = 251, kWont = 252, kDo = 253,
                        kDont = 254, kIac = 255;
constexpr unsigned char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kTimingMark = 6;
// A subnegotiation longer than this is no option the door knows: it is dropped
// and what follows is data again.
constexpr std::size_t kMaxSubnegotiation = 1024;
// The visible answer to AYT.
constexpr std::string_view kAytAnswer = "\r\n[Yes]\r\n";
}  // namespace telnet

class TelnetMachine {
 public:
  TelnetMachine();
  ~TelnetMachine();
  TelnetMachine(TelnetMachine&&) noexcept;
  TelnetMachine& operator=(TelnetMachine&&) noexcept;

  // The door's offers at the start of a call: WILL ECHO and WILL SGA, so the
  // caller's client goes to character mode and leaves the echo to the door.
  void Offer(std::string& reply);
  // The peer answered the door's WILL ECHO with DONT ECHO: it echoes typed keys
  // itself (a client in line mode). Silence is no refusal: a peer that agreed
  // before, to a host or a BBS, says nothing again (RFC 1143).
  bool PeerEchoes() const { return peerEchoes_; }

  // Takes commands out of `in` (which may end anywhere, even inside one):
  // appends the caller's data bytes to `data` and the replies to `reply`.
  void Receive(std::string_view in, std::string& data, std::string& reply);
  // `data` as the peer must receive it: 255 doubled, a lone CR sent as CR NUL
  // unless the door sends in binary.
  std::string Encode(std::string_view data) const;
  // The same, appended to `out`, whose room is used again from write to write.
  void EncodeInto(std::string_view data, std::string& out) const;
  // How many bytes Encode(data) gives for data[i]: 1, or 2 for a doubled or padded byte.
  std::size_t EncodedSize(std::string_view data, std::size_t i) const;

  // The door sends in binary (the peer said DO BINARY and was answered WILL).
  bool BinaryOut() const { return ours_[telnet::kBinary]; }
  // An option in force on the door's side (WILL) or on the peer's (DO).
  bool Ours(unsigned char option) const { return ours_[option]; }
  bool Peers(unsigned char option) const { return peers_[option]; }

  struct Parser;  // libtelnet's tracker and where its events go

 private:
  void Feed(std::string_view in);
  void Data(std::string_view run, std::string& data);

  std::unique_ptr<Parser> parser_;
  std::bitset<256> ours_, peers_;
  bool peerEchoes_ = false;
  bool afterCr_ = false;  // the last data byte was CR: an LF or NUL next is part of it
  // Where the bytes stand, to take subnegotiations out before libtelnet: 0 data,
  // 1 after IAC, 2 after a verb, 3 the option of SB, 4 inside SB, 5 after IAC
  // inside SB.
  int scan_ = 0;
  std::size_t subBytes_ = 0;
  unsigned char verb_ = 0;
  std::string pass_;  // what of a read goes on to libtelnet

  friend struct Parser;
};

}  // namespace kvl
