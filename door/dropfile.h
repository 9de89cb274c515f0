// The BBS's drop file: DOOR.SYS or CALLINFO.BBS.
#pragma once

#include <string>
#include <vector>

#include "door/door.h"

namespace kvl {

void ReadDropFile(Door& d);
// CallerInfo from the drop file's lines (numbered from 1 as lines[0]).
CallerInfo CallerFromDropFile(const std::vector<std::string>& lines, const std::string& bbsKind);

}  // namespace kvl
