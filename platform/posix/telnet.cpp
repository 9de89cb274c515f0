#include "platform/posix/telnet.h"

namespace kvl {

namespace {

using namespace telnet;

// What the door does itself: it echoes, and it never needs a go-ahead; either
// side may send in binary.
bool WeOffer(unsigned char option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}
// The peer's echo is refused: the door echoes, and both would double every key.
bool WeAccept(unsigned char option) { return option == kSuppressGoAhead || option == kBinary; }

void Say(std::string& reply, unsigned char verb, unsigned char option) {
  reply += static_cast<char>(kIac);
  reply += static_cast<char>(verb);
  reply += static_cast<char>(option);
}

}  // namespace

void TelnetMachine::Negotiate(unsigned char verb, unsigned char option, std::string& reply) {
  // Only a request that would change an option is answered, so two parties
  // that each answer what they hear cannot keep one another going.
  switch (verb) {
    case kDo:
      if (ours_[option]) break;
      if (WeOffer(option)) {
        ours_[option] = true;
        Say(reply, kWill, option);
      } else if (!refusedOurs_[option]) {
        refusedOurs_[option] = true;
        Say(reply, kWont, option);
      }
      break;
    case kDont:
      if (!ours_[option]) break;
      ours_[option] = false;
      Say(reply, kWont, option);
      break;
    case kWill:
      if (peers_[option]) break;
      if (WeAccept(option)) {
        peers_[option] = true;
        Say(reply, kDo, option);
      } else if (!refusedPeers_[option]) {
        refusedPeers_[option] = true;
        Say(reply, kDont, option);
      }
      break;
    case kWont:
      if (!peers_[option]) break;
      peers_[option] = false;
      Say(reply, kDont, option);
      break;
    default:
      break;
  }
}

void TelnetMachine::Receive(std::string_view in, std::string& data, std::string& reply) {
  for (char ch : in) {
    unsigned char b = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kData:
        if (b == kIac) {
          state_ = State::kCommand;
          break;
        }
        // Enter is CR LF or CR NUL on the wire, and CR alone to the door; the
        // rule holds in binary too, where neither byte is a key anyone types.
        if (afterCr_ && (b == '\n' || b == 0)) {
          afterCr_ = false;
          break;
        }
        afterCr_ = b == '\r';
        data += ch;
        break;
      case State::kCommand:
        if (b == kIac) {
          afterCr_ = false;
          data += ch;
          state_ = State::kData;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, AYT, GA, a stray SE and the rest: dropped
        }
        break;
      case State::kOption:
        Negotiate(verb_, b, reply);
        state_ = State::kData;
        break;
      case State::kSub:
        if (b == kIac) state_ = State::kSubCommand;
        break;
      case State::kSubCommand:
        if (b == kSe) {
          state_ = State::kData;
        } else if (b == kIac) {
          state_ = State::kSub;  // a 255 inside the subnegotiation
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          // A subnegotiation the peer never closed: the command ends it.
          verb_ = b;
          state_ = State::kOption;
        } else {
          state_ = State::kData;
        }
        break;
    }
  }
}

std::size_t TelnetMachine::EncodedSize(std::string_view data, std::size_t i) const {
  unsigned char b = static_cast<unsigned char>(data[i]);
  if (b == kIac) return 2;
  if (b == '\r' && !BinaryOut() && (i + 1 == data.size() || data[i + 1] != '\n')) return 2;
  return 1;
}

std::string TelnetMachine::Encode(std::string_view data) const {
  std::string out;
  out.reserve(data.size() + data.size() / 8);
  for (std::size_t i = 0; i < data.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]);
    out += data[i];
    if (b == kIac) {
      out += data[i];
    } else if (b == '\r' && !BinaryOut() && (i + 1 == data.size() || data[i + 1] != '\n')) {
      out += '\0';
    }
  }
  return out;
}

}  // namespace kvl
