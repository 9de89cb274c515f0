// The caller's serial line: opening it, clear-to-send, and the COM2 fix-up.
#pragma once

#include <array>

#include "door/door.h"

namespace kvl {

// The rates a caller's line may have, in the order of CALLINFO.BBS's rate codes.
inline constexpr std::array<long, 5> kLineRates = {2400, 300, 1200, 9600, 19200};

// A caller whose line takes nothing this long ends the call (code 24): a stuck modem
// or a peer that reads nothing must not hold the node for ever.
constexpr double kClearToSendLimit = 60;

void OpenSerialLine(Door& d);
// Holds output until the modem raises clear-to-send (a minute at most).
void WaitForClearToSend(Door& d);
void RemapCom2Base(Door& d);
void RestoreCom2Base(Door& d);

}  // namespace kvl
