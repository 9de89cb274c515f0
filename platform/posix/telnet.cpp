#include "platform/posix/telnet.h"

#include <libtelnet.h>

#include <cstddef>
#include <cstring>

namespace kvl {

using namespace telnet;

struct TelnetMachine::Parser {
  telnet_t* tracker = nullptr;
  TelnetMachine* owner = nullptr;
  std::string* data = nullptr;
  std::string* reply = nullptr;
  bool aytAnswered = false;

  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
    static_cast<Parser*>(self)->Handle(*ev);
  }

  void Handle(const telnet_event_t& ev) {
    TelnetMachine& m = *owner;
    switch (ev.type) {
      case TELNET_EV_DATA:
        m.Data(std::string_view(ev.data.buffer, ev.data.size), *data);
        break;
      case TELNET_EV_SEND:
        reply->append(ev.data.buffer, ev.data.size);
        break;
      case TELNET_EV_IAC:
        // One answer for the AYTs of one read: a flood of them gets no flood back.
        if (ev.iac.cmd == kAyt && !aytAnswered) {
          reply->append(kAytAnswer);
          aytAnswered = true;
        }
        break;  // NOP, GA, IP, DM, BRK and the rest: nothing for the door
      case TELNET_EV_DO:
      case TELNET_EV_DONT:
        m.ours_[ev.neg.telopt] = ev.type == TELNET_EV_DO;
        break;
      case TELNET_EV_WILL:
      case TELNET_EV_WONT:
        m.peers_[ev.neg.telopt] = ev.type == TELNET_EV_WILL;
        break;
      default:
        break;  // subnegotiations of options never agreed, warnings
    }
  }
};

namespace {
// What the door does itself: it echoes, and it never needs a go-ahead; either
// side may send in binary. The peer's echo is refused: both would double every
// key. TIMING-MARK is no option to keep: left out, every DO of it is answered
// WONT at once, which is the mark the peer waits for (RFC 860).
const telnet_telopt_t kOptions[] = {
    {kBinary, TELNET_WILL, TELNET_DO},
    {kEcho, TELNET_WILL, TELNET_DONT},
    {kSuppressGoAhead, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
}  // namespace

TelnetMachine::TelnetMachine() : parser_(std::make_unique<Parser>()) {
  parser_->owner = this;
  parser_->tracker = telnet_init(kOptions, &Parser::OnEvent, 0, parser_.get());
}

TelnetMachine::~TelnetMachine() {
  if (parser_ != nullptr && parser_->tracker != nullptr) telnet_free(parser_->tracker);
}

TelnetMachine::TelnetMachine(TelnetMachine&& other) noexcept { *this = std::move(other); }

TelnetMachine& TelnetMachine::operator=(TelnetMachine&& other) noexcept {
  if (this == &other) return *this;
  if (parser_ != nullptr && parser_->tracker != nullptr) telnet_free(parser_->tracker);
  parser_ = std::move(other.parser_);
  if (parser_ != nullptr) parser_->owner = this;
  ours_ = other.ours_;
  peers_ = other.peers_;
  peerEchoes_ = other.peerEchoes_;
  afterCr_ = other.afterCr_;
  scan_ = other.scan_;
  subBytes_ = other.subBytes_;
  verb_ = other.verb_;
  return *this;
}

void TelnetMachine::Offer(std::string& reply) {
  std::string data;
  parser_->data = &data;
  parser_->reply = &reply;
  telnet_negotiate(parser_->tracker, TELNET_WILL, kEcho);
  telnet_negotiate(parser_->tracker, TELNET_WILL, kSuppressGoAhead);
}

void TelnetMachine::Data(std::string_view run, std::string& data) {
  // Enter is CR LF or CR NUL on the wire, and CR alone to the door; the rule
  // holds in binary too, where neither byte is a key anyone types.
  std::size_t i = 0;
  if (afterCr_ && !run.empty() && (run[0] == '\n' || run[0] == '\0')) i = 1;
  afterCr_ = false;
  while (i < run.size()) {
    std::size_t cr = run.find('\r', i);
    std::size_t end = cr == std::string_view::npos ? run.size() : cr + 1;
    data.append(run.substr(i, end - i));
    i = end;
    if (cr == std::string_view::npos) break;
    if (i == run.size())
      afterCr_ = true;
    else if (run[i] == '\n' || run[i] == '\0')
      ++i;
  }
}

void TelnetMachine::Receive(std::string_view in, std::string& data, std::string& reply) {
  parser_->data = &data;
  parser_->reply = &reply;
  parser_->aytAnswered = false;
  // Subnegotiations are taken out here, before libtelnet: the door agrees to no
  // option that has one, libtelnet 0.21 would start inflating the input on an
  // SB COMPRESS2 nobody agreed to, and it lets a long one out as data at 16 KiB.
  enum { kData, kCommand, kVerb, kSubOption, kSub, kSubCommand };
  std::string& pass = pass_;  // kept between reads: no allocation for each
  pass.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    switch (scan_) {
      case kData:
        if (b == kIac)
          scan_ = kCommand;  // held until its command shows whether it opens an SB
        else
          pass += static_cast<char>(b);
        break;
      case kCommand:
        if (b == kSb) {
          scan_ = kSubOption;
          break;
        }
        pass += static_cast<char>(kIac);
        pass += static_cast<char>(b);
        scan_ = b >= kWill && b <= kDont ? kVerb : kData;
        verb_ = b;
        break;
      case kVerb:
        // A refusal of an offer changes no state libtelnet reports: seen here.
        if (b == kEcho && (verb_ == kDo || verb_ == kDont)) peerEchoes_ = verb_ == kDont;
        pass += static_cast<char>(b);
        scan_ = kData;
        break;
      case kSubOption:
        scan_ = kSub;
        subBytes_ = 0;
        break;
      case kSub:
        if (b == kIac) {
          scan_ = kSubCommand;
        } else if (++subBytes_ > kMaxSubnegotiation) {
          scan_ = kData;  // no option's: this byte and the rest are data again
          --i;
        }
        break;
      case kSubCommand:
        if (b == kSe) {
          scan_ = kData;
        } else if (b == kIac) {
          scan_ = kSub;  // a 255 inside it
          if (++subBytes_ > kMaxSubnegotiation) scan_ = kData;
        } else {
          scan_ = kCommand;  // never closed: the command ends it and is read as one
          --i;
        }
        break;
    }
  }
  Feed(pass);
}

void TelnetMachine::Feed(std::string_view in) {
  if (!in.empty()) telnet_recv(parser_->tracker, in.data(), in.size());
}

std::size_t TelnetMachine::EncodedSize(std::string_view data, std::size_t i) const {
  unsigned char b = static_cast<unsigned char>(data[i]);
  if (b == kIac) return 2;
  if (b == '\r' && !BinaryOut() && (i + 1 == data.size() || data[i + 1] != '\n')) return 2;
  return 1;
}

std::string TelnetMachine::Encode(std::string_view data) const {
  std::string out;
  EncodeInto(data, out);
  return out;
}

void TelnetMachine::EncodeInto(std::string_view data, std::string& out) const {
  out.reserve(out.size() + data.size() + data.size() / 8);
  // Runs between the bytes that need telnet's care go out in one append each.
  const bool binary = BinaryOut();
  const char* at = data.data();
  const char* const end = at + data.size();
  while (at != end) {
    const char* cr = binary ? nullptr : static_cast<const char*>(std::memchr(at, '\r', end - at));
    const char* stop = cr != nullptr ? cr : end;
    const char* iac = static_cast<const char*>(std::memchr(at, kIac, stop - at));
    if (iac != nullptr) {
      out.append(at, iac + 1);
      out += static_cast<char>(kIac);
      at = iac + 1;
    } else if (cr != nullptr) {
      out.append(at, cr + 1);
      if (cr + 1 == end || cr[1] != '\n') out += '\0';
      at = cr + 1;
    } else {
      out.append(at, end);
      at = end;
    }
  }
}

}  // namespace kvl
