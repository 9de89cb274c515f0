// Start-up of a call: local or remote, configuration, drop file, line, hot keys.
#pragma once

#include <string>
#include <string_view>

#include "door/door.h"

namespace kvl {

// Starts a call, local or remote, up to the title screen: the configuration
// and drop file read, the line opened, the clock and the hot keys set.
void StartUp(Door& d, const std::string& argument);
// Whether a command line's argument asks for a local run: "LOCAL" in any
// case, leading blanks aside.
bool IsLocalArgument(std::string_view argument);

}  // namespace kvl
