// The telnet protocol on a caller's socket, without the socket: bytes received
// become data bytes and the answers owed to the peer; data to send is escaped.
#pragma once

#include <bitset>
#include <string>
#include <string_view>

namespace kvl {

namespace telnet {
constexpr unsigned char kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254,
                        kIac = 255;
constexpr unsigned char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetMachine {
 public:
  // Takes commands out of `in` (which may end anywhere, even inside one):
  // appends the caller's data bytes to `data` and the replies to `reply`.
  void Receive(std::string_view in, std::string& data, std::string& reply);
  // `data` as the peer must receive it: 255 doubled, a lone CR sent as CR NUL
  // unless the door sends in binary.
  std::string Encode(std::string_view data) const;
  // How many bytes Encode(data) gives for data[i]: 1, or 2 for a doubled or padded byte.
  std::size_t EncodedSize(std::string_view data, std::size_t i) const;

  // The door sends in binary (the peer said DO BINARY and was answered WILL).
  bool BinaryOut() const { return ours_[telnet::kBinary]; }
  // An option in force on the door's side (WILL) or on the peer's (DO).
  bool Ours(unsigned char option) const { return ours_[option]; }
  bool Peers(unsigned char option) const { return peers_[option]; }

 private:
  enum class State { kData, kCommand, kOption, kSub, kSubCommand };
  void Negotiate(unsigned char verb, unsigned char option, std::string& reply);

  State state_ = State::kData;
  unsigned char verb_ = 0;
  bool afterCr_ = false;  // the last data byte was CR: an LF or NUL next is part of it
  std::bitset<256> ours_, peers_;
  // Options refused once: a request for one again is not answered again.
  std::bitset<256> refusedOurs_, refusedPeers_;
};

}  // namespace kvl
