// KVL.CFG at start-up, and the lines of the door's text files.
#pragma once

#include <string>
#include <vector>

#include "door/door.h"

namespace kvl {

// Lines of a text file: each ends at CR LF, a bare CR or a bare LF.
std::vector<std::string> SplitLines(const std::string& text);
// Line n of `lines`, from 1; empty past the end.
std::string LineAt(const std::vector<std::string>& lines, std::size_t n);
// Reads lines 1 to 6 of the configuration file named by the argument.
void ReadConfig(Door& d);
// Reads it again for lines 7 and 8, the two bulletins' paths (the node's number put in).
void ReadBulletinPaths(Door& d);

}  // namespace kvl
