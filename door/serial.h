// The caller's serial line: opening it, clear-to-send, and the COM2 fix-up.
#pragma once

#include "door/door.h"

namespace kvl {

// A caller whose line takes nothing this long ends the call (code 24): a stuck modem
// or a peer that reads nothing must not hold the node for ever.
constexpr double kClearToSendLimit = 60;

void OpenSerialLine(Door& d);
// Holds output until the modem raises clear-to-send (a minute at most).
void WaitForClearToSend(Door& d);
void RemapCom2Base(Door& d);
void RestoreCom2Base(Door& d);

}  // namespace kvl
