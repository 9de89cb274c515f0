// KVL.CFG at start-up, and the lines of the door's text files.
#pragma once

#include <string>
#include <vector>

#include "door/door.h"

namespace kvl {

// Lines of a text file: each ends at CR LF, a bare CR or a bare LF.
std::vector<std::string> SplitLines(const std::string& text);
// Reads lines 1 to 6 of the configuration file named by the argument.
void ReadConfig(Door& d);

}  // namespace kvl
