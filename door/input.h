// Line input from the caller and the local keyboard, with echo, erasing,
// ";" type-ahead and the inactivity time-out.
#pragma once

#include <optional>
#include <string>

#include "door/door.h"

namespace kvl {

std::string ReadLine(Door& d);
void WaitForEnter(Door& d);

// The next key from the local keyboard, once the hot keys have had their look.
std::optional<Key> TakeLocalKey(Door& d);

}  // namespace kvl
