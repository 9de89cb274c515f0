// Start-up of a call: local or remote, configuration, drop file, line, hot keys.
#pragma once

#include <string>

#include "door/door.h"

namespace kvl {

// Runs start-up steps 1 to 14; the caller goes on to the title screen.
void StartUp(Door& d, const std::string& argument);

}  // namespace kvl
