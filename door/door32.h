// DOOR32.SYS: the drop file of BBS programs that hand the door an open line.
#pragma once

#include <string>
#include <vector>

#include "door/door.h"

namespace kvl {

// A DOOR32.SYS caller on a serial or telnet line whose handle line is no
// descriptor number: the start-up fails on it with code 52.
constexpr int kUnusableLineHandle = -2;

// The file's name (after the last "/" or "\") is DOOR32.SYS, letter case aside.
bool IsDoor32Path(const std::string& dropFilePath);
// CallerInfo from the 11 lines (line n as lines[n - 1]; a missing line is
// empty): comm type 0 is a local run ("COM0:"); 1 (serial) and 2 (telnet) give
// lineHandle and lineKind, with "COM1:" for the modem lines.
CallerInfo CallerFromDoor32(const std::vector<std::string>& lines);
// Opens the line a DOOR32.SYS named, or fails with code 52 for an unusable
// handle; false (nothing done) for a caller who has none.
bool OpenDoor32Line(Door& d);

}  // namespace kvl
