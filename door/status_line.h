// The sysop's status line: rows 24 and 25 of the local screen, with the caller's name,
// the door's title, the connection and the minutes left.
#pragma once

#include "door/door.h"

namespace kvl {

// The whole screen cleared in its colour of the moment and the status rows drawn.
void DrawStatusLine(Door& d);
// The minutes field shows what is left at `now`, a reading of the call clock; asked at
// every line the door sends, it draws only when the figure changes.
void UpdateMinutesLeft(Door& d, double now);

}  // namespace kvl
