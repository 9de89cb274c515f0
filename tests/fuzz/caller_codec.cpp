// A UTF-8 caller's bytes before the door's readers see them, and the door's bytes
// on their way to that caller: whatever the reads, the keys are the same, no
// control the caller did not send comes out, and the door's bytes read back.
#include "platform/caller_codec.h"

#include <string>

#include "tests/fuzz/fuzz_call.h"

using namespace kvl;

namespace {

std::string Decode(const std::string& in, std::size_t cut, int reports) {
  CallerCodec c;
  c.SetMode(CallerMode::kAuto);
  c.ExpectReports(reports);
  std::string out;
  c.Decode(std::string_view(in).substr(0, cut), out);
  c.SetMode(CallerMode::kUtf8);
  c.Decode(std::string_view(in).substr(cut), out);
  return out;
}

int Count(const std::string& s, char c) {
  int n = 0;
  for (char x : s) n += x == c;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string in = fuzz::Bytes(bytes, size);
  int reports = size > 0 ? bytes[0] % 3 : 0;
  std::string whole = Decode(in, 0, reports);
  fuzz::Expect(whole.size() <= in.size(), "one key at most for each byte");
  for (std::size_t cut : {size / 2, size / 3, size})
    fuzz::Expect(Decode(in, cut, reports) == whole, "a sequence cut across reads is one key");
  // Controls come only from the caller's own bytes: a glyph never becomes one.
  for (char c : {'\x1b', '\a', '\0', '\t'})
    fuzz::Expect(Count(whole, c) <= Count(in, c), "a control the caller never sent");
  fuzz::Expect(Count(whole, '\b') <= Count(in, '\b') + Count(in, '\x7f'), "an erase never sent");
  fuzz::Expect(Count(whole, '\r') <= Count(in, '\r') + Count(in, '\n'), "an Enter never sent");

  // The door's bytes from 128 up go as glyphs that read back as those bytes.
  std::string high;
  for (char c : in)
    if (static_cast<unsigned char>(c) >= 128) high += c;
  CallerCodec out;
  out.SetMode(CallerMode::kUtf8);
  std::string wire, back;
  out.Encode(high, wire);
  out.Decode(wire, back);
  fuzz::Expect(back == high, "the door's eight-bit bytes read back");
  return 0;
}
