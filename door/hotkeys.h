// The sysop's hot keys: F7 chat, F10 send-back, F8 typing Esc.
#pragma once

#include "door/door.h"

namespace kvl {

void InstallHotKeys(Door& d);
// Takes in waiting console keys, traps F7 and F10 and runs their handlers.
// Called from every output operation and every pass of every waiting loop.
void PollHotKeys(Door& d);
// A pass of a waiting loop that found nothing to do: the hot keys are looked
// at, then the door sleeps until a key or a line byte arrives or a moment passes.
void IdleWait(Door& d);

void SysopChat(Door& d);
void SysopSendBack(Door& d);

}  // namespace kvl
