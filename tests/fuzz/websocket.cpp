// The web port fed whatever a network peer may send: a request head, then
// frames split where the input says. Nothing crashes, a refusal is a whole HTTP
// answer, the door never gets more bytes than came, and nothing comes out of a
// closed reader.
#include "host/websocket.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace kvl;
using namespace kvl::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first byte splits the frames' bytes into pieces of that size (1 to 256).
  std::size_t piece = in.empty() ? 1 : static_cast<unsigned char>(in[0]) + 1;
  if (!in.empty()) in.remove_prefix(1);

  std::size_t headLength = 0;
  std::string_view frames = in;
  if (FindRequestEnd(in, headLength) == RequestRead::kComplete) {
    WebAnswer a = AnswerRequest(in.substr(0, headLength), 0, {"https://bbs.example"});
    if (a.kind == WebAnswer::kRefused &&
        (a.response.rfind("HTTP/1.1 ", 0) != 0 || a.response.find("\r\n\r\n") == std::string::npos))
      abort();
    if (a.kind == WebAnswer::kCall && a.status != 101) abort();
    frames = in.substr(headLength);
  }
  // The log-in reads a frame's head by these before its payload: never past the head's end.
  std::size_t head = FrameHeadLength(frames);
  if (head < 2 || head > kMaxFrameHead) abort();
  if (frames.size() >= head) (void)FramePayloadLength(frames.substr(0, head));
  FrameReader reader;
  std::string door, caller;
  std::size_t fed = 0;
  while (!frames.empty()) {
    std::size_t before = door.size();
    bool closed = reader.Closed();
    std::string_view p = frames.substr(0, piece);
    frames.remove_prefix(p.size());
    std::size_t callerBefore = caller.size();
    reader.Feed(p, door, caller);
    fed += p.size();
    if (door.size() > fed) abort();
    if (closed && (door.size() != before || caller.size() != callerBefore)) abort();
  }
  return 0;
}
