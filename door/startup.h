// Start-up of a call: local or remote, configuration, drop file, line, hot keys.
#pragma once

#include <string>

#include "door/door.h"

namespace kvl {

// Starts a call, local or remote, up to the title screen: the configuration
// and drop file read, the line opened, the clock and the hot keys set.
void StartUp(Door& d, const std::string& argument);

}  // namespace kvl
