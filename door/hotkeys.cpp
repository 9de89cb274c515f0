#include "door/hotkeys.h"

#include <string>

#include "door/clock.h"
#include "door/exits.h"
#include "door/input.h"
#include "door/output.h"
#include "door/serial.h"

namespace kvl {

namespace {
// Keys, bytes, hang-ups and signals end a wait at once: a pass is only for DCD and the clock.
constexpr double kIdlePass = 1.0;
constexpr int kChatLineEnd = 72;
constexpr std::size_t kLongWord = 12;

void EraseBoth(Door& d, bool waitForCts) {
  d.platform.Screen().Print(kLocalErase);
  SendToCaller(d, kRemoteErase);
  FlushToCaller(d, waitForCts ? Flush::kWait : Flush::kQuiet);
}

// The characters left of the cursor back to a blank or the start of the row.
std::string WordBeforeCursor(const TextScreen& s) {
  int start = s.Col();
  while (start > 1 && s.At(s.Row(), start - 1).ch != ' ') --start;
  std::string word;
  for (int col = start; col < s.Col(); ++col) word += static_cast<char>(s.At(s.Row(), col).ch);
  return word;
}

void FillLine(Door& d) {
  TextScreen& s = d.platform.Screen();
  if (s.Col() <= kChatLineEnd) return;
  std::string& word = d.keys.ChatWord;
  if (word.size() < kLongWord) {
    for (std::size_t i = 0; i < word.size(); ++i) EraseBoth(d, false);
  } else {
    word.clear();
  }
  s.NewLine();
  s.Print(word);
  SendToCaller(d, "\r\n" + word);
  FlushToCaller(d);
  word.clear();
}

// One character of the chat from either side; false when the sysop ended it.
bool ChatCharacter(Door& d, unsigned char k, bool fromCaller) {
  std::string& word = d.keys.ChatWord;
  word += static_cast<char>(k);
  if (k == ' ') word.clear();
  if (!fromCaller && k == 27) return false;
  if (k == 8) {
    EraseBoth(d, true);
    // Read back from the screen: a blank taken back joins the word before it again.
    word = WordBeforeCursor(d.platform.Screen());
    return true;
  }
  SetColor(d, fromCaller ? 12 : 9, "");
  d.platform.Screen().PrintByte(k);
  // Each character reaches the other side as it is typed.
  SendToCaller(d, std::string(1, static_cast<char>(k)));
  FlushToCaller(d);
  if (k == 13) {
    SendToCaller(d, "\n");
    FlushToCaller(d);
    word.clear();
  }
  FillLine(d);
  return true;
}
}  // namespace

void InstallHotKeys(Door& d) {
  d.keys.chatArmed = !d.call.LocalMode;
  d.keys.sendBackArmed = true;
  d.keys.installed = true;
}

void PollHotKeys(Door& d) {
  while (auto k = d.platform.ReadKey()) {
    if (d.keys.installed && k->extended) {
      if (k->code == scan::kF8) {
        *k = Key::Byte(27);
      } else if (k->code == scan::kF10 && d.keys.sendBackArmed) {
        d.keys.sendBackRequested = true;
        continue;
      } else if (k->code == scan::kF7 && d.keys.chatArmed) {
        if (!d.keys.inChat) d.keys.chatRequested = true;  // F7 inside a chat is not kept
        continue;
      }
    }
    d.in.localKeys.push_back(*k);
  }
  if (d.keys.sendBackRequested) {
    d.keys.sendBackRequested = false;
    SysopSendBack(d);
  }
  if (d.keys.chatRequested && !d.keys.inChat) {
    d.keys.chatRequested = false;
    SysopChat(d);
  }
}

void IdleWait(Door& d) {
  PollHotKeys(d);
  if (!d.in.localKeys.empty()) return;
  // What the caller is to answer goes out before the door waits for the answer.
  FlushToCaller(d);
  d.platform.Wait(kIdlePass);
}

void SysopChat(Door& d) {
  d.keys.inChat = true;
  d.keys.ChatWord.clear();
  double start = CallClock(d);
  double timeLeft = d.call.CallEnd - start;
  std::string saved = d.out.text;
  d.out.StayOnLine = false;
  d.out.text.clear();
  SendText(d, "");
  SendText(d, "");
  SetColor(d, slot::kLightGreen, "Sysop CHAT active...");
  SendText(d, "");
  SetLocalColor(d, 15, 0);
  LocalWrite(d, "Sysop, press F8 to exit.");
  LocalNewLine(d);
  SendText(d, "");
  SetLocalColor(d, 14, 0);
  TextScreen& s = d.platform.Screen();
  s.Locate(s.Row(), 1);
  CheckCarrier(d);
  for (bool open = true; open;) {
    PollHotKeys(d);
    if (!d.call.LocalMode && d.platform.LineWaiting() > 0) {
      int b = d.platform.LineRead();
      if (b >= 0) ChatCharacter(d, static_cast<unsigned char>(b), true);
      continue;
    }
    CheckCarrier(d);
    auto k = TakeLocalKey(d);
    if (!k) {
      IdleWait(d);
      continue;
    }
    if (k->extended) {
      open = ChatCharacter(d, 0, false) && ChatCharacter(d, k->code, false);
    } else {
      open = ChatCharacter(d, k->code, false);
    }
  }
  d.keys.ChatWord.clear();
  d.call.CallEnd = CallClock(d) + timeLeft;
  d.in.InputDeadline = CallClock(d) + 240;
  SendText(d, "");
  d.in.answer.clear();
  SetColor(d, slot::kLightGreen, "Sysop CHAT Deactivated.  Press <ENTER> to continue...");
  SendText(d, "");
  SendText(d, "");
  SendText(d, saved);
  d.keys.inChat = false;
}

void SysopSendBack(Door& d) {
  // The call is ending: neither its own output nor a chat may run from its lines.
  d.keys.sendBackArmed = false;
  d.keys.chatArmed = false;
  d.keys.chatRequested = false;
  SendBuffer(d);
  SendBuffer(d);
  SetColor(d, slot::kLightRed, "Sysop has requested that you return to ");
  SetColor(d, slot::kYellow, d.config.BbsName);
  SendText(d, "");
  SendText(d, "");
  d.out.LineCounter = 1;
  SendText(d, "");
  SetColor(d, slot::kWhite, "\xAE Closing Door and Returning you to your BBS -- Please Wait \xAF");
  SendText(d, "");
  CloseKeepingDtr(d, false);
  throw CallEnded{};
}

}  // namespace kvl
