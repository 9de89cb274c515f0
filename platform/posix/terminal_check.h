// Whether the program's own terminal can show the sysop's console.
#pragma once

#include <string>

namespace kvl {

// True when standard input and output are a terminal that terminfo knows;
// otherwise false, with the reason in `why`.
bool ConsoleTerminalUsable(std::string& why);

}  // namespace kvl
