// A league packet as another board, binkd or a forger might deliver it: read as a
// packet under a key and as a standings file; whatever reads is written back and
// reads again the same, and its bulletins keep to their width.
#include <sodium.h>

#include <string>

#include "league/packet.h"
#include "league/standings.h"
#include "tests/fuzz/fuzz_call.h"

using namespace kvl;
using namespace kvl::league;

namespace {

void CheckRead(const Packet& p) {
  std::string written = LeagueText(p, TextKind::kStandings);
  Packet back;
  fuzz::Expect(ReadLeagueText(written, TextKind::kStandings, nullptr, back).empty(),
               "what was read, written, reads back");
  fuzz::Expect(LeagueText(back, TextKind::kStandings) == written,
               "writing again gives the same bytes");
  for (const BoardTable& b : p.boards) {
    fuzz::Expect(b.name.size() <= kMaxName, "a board name within its bound");
    for (char c : b.name) fuzz::Expect(static_cast<unsigned char>(c) >= 32, "no control byte");
  }
  BulletinTexts t = LeagueBulletins(p, p.league, p.boards.empty() ? "2027-01" : p.boards[0].month);
  std::size_t at = 0;
  while (at < t.plain.size()) {
    std::size_t end = t.plain.find("\r\n", at);
    fuzz::Expect(end != std::string::npos, "every bulletin line ends CR LF");
    fuzz::Expect(end - at <= 79, "a bulletin line within 79 columns");
    fuzz::Expect(t.plain.substr(at, end - at).find('\x1b') == std::string::npos,
                 "no escape in the plain bulletin");
    at = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = fuzz::Bytes(data, size);
  // One fixed key: a packet the fuzzer finds signed by it is one a real board could send.
  static const std::pair<PublicKey, SecretKey> keys = [] {
    std::pair<PublicKey, SecretKey> k;
    unsigned char seed[32] = {7};
    crypto_sign_seed_keypair(k.first.data(), k.second.data(), seed);
    return k;
  }();
  Packet p;
  if (ReadLeagueText(text, TextKind::kPacket, &keys.first, p).empty()) CheckRead(p);
  if (ReadLeagueText(text, TextKind::kStandings, nullptr, p).empty()) CheckRead(p);
  // The unsigned part of a signed text, as a packet without the signature check.
  std::string body = text.substr(
      0, text.rfind("signature ") == std::string::npos ? text.size() : text.rfind("signature "));
  if (ReadLeagueText(body, TextKind::kStandings, nullptr, p).empty()) CheckRead(p);
  return 0;
}
