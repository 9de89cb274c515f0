#include "door/input.h"

#include "door/clock.h"
#include "door/exits.h"
#include "door/hotkeys.h"
#include "door/output.h"

namespace kvl {

namespace {
constexpr const char* kTimeoutMinutes = "5";
constexpr std::size_t kMaxAnswer = 255;

[[noreturn]] void InactivityExit(Door& d) {
  SendText(d, std::string("No input in ") + kTimeoutMinutes + " minutes!  Returning to BBS.");
  CloseKeepingDtr(d, false);
  throw CallEnded{};
}
}  // namespace

std::optional<Key> TakeLocalKey(Door& d) {
  PollHotKeys(d);
  if (d.in.localKeys.empty()) return std::nullopt;
  Key k = d.in.localKeys.front();
  d.in.localKeys.pop_front();
  return k;
}

std::string ReadLine(Door& d) {
  d.out.StayOnLine = true;
  SendText(d, "");
  std::string& answer = d.in.answer;
  answer.clear();
  d.out.LineCounter = 0;
  d.in.InputDeadline = CallClock(d) + 5 * 60;
  for (;;) {
    if (CallClock(d) > d.in.InputDeadline) InactivityExit(d);
    PollHotKeys(d);
    Key k;
    if (!d.in.TypeAhead.empty()) {
      k = Key::Byte(static_cast<unsigned char>(d.in.TypeAhead[0]));
      d.in.TypeAhead.erase(0, 1);
    } else {
      CheckCarrier(d);
      if (auto local = TakeLocalKey(d)) {
        k = *local;
      } else if (!d.call.LocalMode && d.platform.LineWaiting() > 0) {
        int b = d.platform.LineRead();
        if (b < 0) continue;
        k = Key::Byte(static_cast<unsigned char>(b));
      } else {
        IdleWait(d);
        continue;
      }
    }
    if (k.extended) continue;
    unsigned char c = k.code;
    if (c == 13) {
      d.out.StayOnLine = false;
      SendText(d, "");
      break;
    }
    if (c == 8 || c == 7) {
      if (answer.empty()) continue;
      answer.pop_back();
      LocalWrite(d, kLocalErase);
      if (!d.platform.CallerEchoes()) SendToCaller(d, kRemoteErase);
      continue;
    }
    if (c < 32) continue;
    LocalWrite(d, std::string(1, static_cast<char>(c)));
    // A client that echoes itself has shown the key already.
    if (!d.platform.CallerEchoes()) SendToCaller(d, std::string(1, static_cast<char>(c)));
    if (answer.size() < kMaxAnswer) {
      answer += static_cast<char>(c);
      d.out.text = std::string(1, static_cast<char>(c));
      d.out.StayOnLine = true;
      CheckCarrier(d);
    }
  }
  if (auto semi = answer.find(';'); semi != std::string::npos) {
    std::string rest = answer.substr(semi + 1);
    answer.resize(semi);
    d.in.TypeAhead += rest;
    for (char& ch : d.in.TypeAhead)
      if (ch == ';') ch = '\r';
    d.in.TypeAhead += '\r';
  }
  d.out.StayOnLine = false;
  d.out.text.clear();
  d.out.PendingEscape.clear();
  return answer;
}

void WaitForEnter(Door& d) {
  d.out.LineCounter = 0;
  SetColor(d, slot::kWhite, "Press [");
  SetColor(d, slot::kLightGreen, "ENTER");
  SetColor(d, slot::kWhite, "] to continue...");
  ReadLine(d);
}

}  // namespace kvl
