// Bytes from a telnet caller's socket before the door sees them: commands taken
// out wherever the reads cut them, never more answer than request, and data
// that comes through its own encoding.
#include "platform/posix/telnet.h"

#include <string>
#include <vector>

#include "tests/fuzz/fuzz_call.h"

using namespace kvl;

namespace {

// What the peer's bytes become when they arrive in reads of the given sizes.
void ReceiveInReads(const std::string& in, const std::vector<std::size_t>& sizes, std::string& data,
                    std::string& reply) {
  TelnetMachine m;
  std::size_t at = 0;
  for (std::size_t i = 0; at < in.size(); ++i) {
    std::size_t n = sizes.empty() ? in.size() : sizes[i % sizes.size()];
    m.Receive(std::string_view(in).substr(at, n), data, reply);
    at += n;
  }
}

// The answers without the AYT lines, of which each read gets one at most.
std::string WithoutAyt(std::string s) {
  for (std::size_t p; (p = s.find(telnet::kAytAnswer)) != std::string::npos;)
    s.erase(p, telnet::kAytAnswer.size());
  return s;
}

std::string OneEnter(std::string s) {
  for (std::size_t p = 0; (p = s.find("\r\n", p)) != std::string::npos;) s.erase(++p, 1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string in = fuzz::Bytes(bytes, size);
  std::string data, reply;
  ReceiveInReads(in, {}, data, reply);
  fuzz::Expect(data.size() <= in.size(), "commands are taken out, nothing is added");
  // Three bytes of answer at most for each three-byte request, one short line for an AYT.
  std::size_t requests = 0, ayts = 0;
  for (std::size_t i = 0; i + 1 < in.size(); ++i) {
    requests += in[i] == '\xff' && static_cast<unsigned char>(in[i + 1]) >= telnet::kWill;
    ayts += in[i] == '\xff' && static_cast<unsigned char>(in[i + 1]) == telnet::kAyt;
  }
  fuzz::Expect(reply.size() <= 3 * requests + telnet::kAytAnswer.size() * ayts,
               "no more answers than requests");

  // The same bytes cut into reads of 1 to 8 bytes, sizes taken from the bytes.
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < in.size() && i < 16; ++i)
    sizes.push_back(1 + static_cast<unsigned char>(in[i]) % 8);
  std::string cutData, cutReply;
  ReceiveInReads(in, sizes, cutData, cutReply);
  fuzz::Expect(cutData == data && WithoutAyt(cutReply) == WithoutAyt(reply),
               "a command cut across reads is one command");

  // What the door sends arrives as it was, an Enter as one CR.
  TelnetMachine sender, receiver;
  std::string got, answers;
  receiver.Receive(sender.Encode(in), got, answers);
  fuzz::Expect(got == OneEnter(in), "encoded data reads back");
  fuzz::Expect(answers.empty(), "encoded data holds no command");
  return 0;
}
